#!/usr/bin/env python3
"""Prints where each of a set of processes' memory is: PSS by kind of mapping.

For each process (its command name and pid): the PSS of the main heap, of
the heaps of glibc's thread arenas (anonymous 64 MiB-aligned reservations),
of the other anonymous mappings (the JavaScript engine's heaps, the software
GL driver's buffers, the engine's own allocator, large malloc blocks), of
shared memory (memfd and /dev/shm: pictures handed between processes), of
shared libraries, of other files (fonts, data files), of stacks, and the
whole; then the largest anonymous mappings, the ones worth a look. KiB,
from /proc/PID/smaps.

Usage: memory_split.py [--top N] PID...
"""
import re
import sys

MAPPING = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ \d+\s*(.*)$")
ARENA = 64 * 1024  # KiB: the size of one glibc arena heap reservation
KINDS = ["heap", "arenas", "anon", "shm", "libs", "files", "stack"]


def mappings(path):
    """(start, end, perms, name, pss_kib) for each mapping in an smaps file."""
    out, current = [], None
    with open(path) as smaps:
        for line in smaps:
            m = MAPPING.match(line)
            if m:
                current = [int(m.group(1), 16), int(m.group(2), 16), m.group(3), m.group(4).strip(), 0]
                out.append(current)
            elif line.startswith("Pss:"):
                current[4] = int(line.split()[1])
    return out


def kind_of(name):
    if name == "[heap]":
        return "heap"
    if name.startswith("[stack"):
        return "stack"
    if name == "" or name.startswith("[anon"):
        return "anon"
    if "memfd:" in name or name.startswith("/dev/shm") or name.startswith("/SYSV"):
        return "shm"
    if re.search(r"\.so(\.|$| )", name):
        return "libs"
    if name.startswith("["):
        return "stack" if name in ("[vvar]", "[vdso]", "[vsyscall]") else "anon"
    return "files"


def classify(maps):
    """Each mapping with its kind, as (mapping, kind), in order."""
    out = []
    i = 0
    while i < len(maps):
        start, _, _, name, _ = maps[i]
        kind = kind_of(name)
        if kind == "anon" and name == "" and start % (ARENA * 1024) == 0:
            # A thread arena: a 64 MiB-aligned anonymous reservation, its used
            # part readable and the rest not, 64 MiB in all.
            j, size = i, 0
            while j < len(maps) and maps[j][3] == "" and maps[j][0] == start + size * 1024 and size < ARENA:
                size += (maps[j][1] - maps[j][0]) // 1024
                j += 1
            if size == ARENA and j - i >= 2:
                out.extend((m, "arenas") for m in maps[i:j])
                i = j
                continue
        out.append((maps[i], kind))
        i += 1
    return out


def split(path):
    """The PSS of each kind of mapping in an smaps file, and the anonymous
    mappings as (pss, size, perms, name), largest PSS first."""
    totals = dict.fromkeys(KINDS, 0)
    anon = []
    for (start, end, perms, name, pss), kind in classify(mappings(path)):
        totals[kind] += pss
        if kind == "anon":
            anon.append((pss, (end - start) // 1024, perms, name))
    return totals, sorted(anon, reverse=True)


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def main(argv):
    top = 3
    if len(argv) >= 2 and argv[0] == "--top":
        top, argv = int(argv[1]), argv[2:]
    print("%-24s %s %8s" % ("PSS KiB", " ".join("%8s" % k for k in KINDS), "all"))
    rows = []
    for pid in argv:
        try:
            totals, anon = split(f"/proc/{pid}/smaps")
        except (OSError, ValueError):
            continue
        rows.append((pid, totals, anon))
        print("%-24s %s %8d" % ("%s %s" % (command_name(pid)[:16], pid), " ".join("%8d" % totals[k] for k in KINDS), sum(totals.values())))
    sums = {k: sum(r[1][k] for r in rows) for k in KINDS}
    print("%-24s %s %8d" % ("all", " ".join("%8d" % sums[k] for k in KINDS), sum(sums.values())))
    if top:
        print("largest anonymous mappings (PSS KiB / size KiB):")
        for pid, _, anon in rows:
            print("  %-22s %s" % ("%s %s" % (command_name(pid)[:16], pid), ", ".join("%d/%d" % (p, s) for p, s, _, _ in anon[:top])))


if __name__ == "__main__":
    main(sys.argv[1:])
