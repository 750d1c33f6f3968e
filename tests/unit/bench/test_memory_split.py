#!/usr/bin/env python3
"""The kinds of mapping of bench/memory_split.py, on a small smaps file: a
thread arena is a 64 MiB-aligned reservation whose parts add up to 64 MiB,
and nothing else anonymous counts as one."""
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(ROOT / "bench"))
import memory_split  # noqa: E402

MIB = 1 << 20
ARENA_AT = 0x7F0000000000  # 64 MiB-aligned


def mapping(start, size, perms, name, pss_kib):
    head = "%x-%x %s 00000000 00:00 0" % (start, start + size, perms)
    if name:
        head = head.ljust(73) + name
    return "%s\nSize: %d kB\nRss: %d kB\nPss: %d kB\nPrivate_Dirty: %d kB\n" % (head, size >> 10, pss_kib, pss_kib, pss_kib)


# (what the mappings are, the mappings, the PSS expected of each kind)
CASES = [
    ("a thread arena's two parts", [
        mapping(ARENA_AT, 20 * MIB, "rw-p", "", 9000),
        mapping(ARENA_AT + 20 * MIB, 44 * MIB, "---p", "", 0),
    ], {"arenas": 9000}),
    ("an arena followed by an anonymous mapping right after it", [
        mapping(ARENA_AT, 8 * MIB, "rw-p", "", 5000),
        mapping(ARENA_AT + 8 * MIB, 56 * MIB, "---p", "", 0),
        mapping(ARENA_AT + 64 * MIB, 1 * MIB, "rw-p", "", 700),
    ], {"arenas": 5000, "anon": 700}),
    ("an aligned anonymous mapping of another size", [
        mapping(ARENA_AT, 32 * MIB, "rw-p", "", 3000),
        mapping(ARENA_AT + 32 * MIB, 16 * MIB, "---p", "", 0),
    ], {"anon": 3000}),
    ("a single aligned 64 MiB mapping (a large malloc block)", [
        mapping(ARENA_AT, 64 * MIB, "rw-p", "", 4000),
    ], {"anon": 4000}),
    ("an arena-sized run that does not start aligned", [
        mapping(ARENA_AT + 4096, 20 * MIB, "rw-p", "", 1000),
        mapping(ARENA_AT + 4096 + 20 * MIB, 44 * MIB, "---p", "", 0),
    ], {"anon": 1000}),
    ("every other kind", [
        mapping(0x55AA00000000, 4 * MIB, "rw-p", "[heap]", 100),
        mapping(0x7F1000000000, 6 * MIB, "rw-s", "/memfd:WebKitSharedMemory (deleted)", 200),
        mapping(0x7F1100000000, 4 * MIB, "rw-s", "/SYSV00000000", 300),
        mapping(0x7F1200000000, 8 * MIB, "r-xp", "/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0.19.9", 400),
        mapping(0x7F1300000000, 1 * MIB, "r--p", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 50),
        mapping(0x7FFC00000000, 1 * MIB, "rw-p", "[stack]", 10),
        mapping(0x7F1400000000, 1 * MIB, "rw-p", "[anon:JSC]", 20),
    ], {"heap": 100, "shm": 500, "libs": 400, "files": 50, "stack": 10, "anon": 20}),
]


class KindsTest(unittest.TestCase):
    def test_kinds(self):
        for what, maps, expected in CASES:
            with self.subTest(what), tempfile.NamedTemporaryFile("w", suffix=".smaps") as f:
                f.write("".join(maps))
                f.flush()
                totals, _ = memory_split.split(f.name)
                self.assertEqual(totals, {k: expected.get(k, 0) for k in memory_split.KINDS})


if __name__ == "__main__":
    unittest.main()
