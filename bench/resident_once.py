#!/usr/bin/env python3
"""Prints the memory a set of processes holds, each physical page counted once, in KiB.

PSS splits a page shared with other processes among them, so one program's
PSS falls while other programs that map the same libraries run (another
WebKit program, a test's browser) and rises when they end. This count takes
every page resident in any of the given processes once, whoever else maps
it: what their PSS would add up to if nothing else shared their pages. It
needs to read /proc/PID/pagemap, which gives page frame numbers to root only;
for anyone else it prints nothing.

With --split it prints, before the whole, what each process adds to it by
kind of mapping (those of bench/memory_split.py): a page counts to the first
of the processes given that maps it, so the later ones show only what they
hold beyond the earlier ones (what would go with them).

Usage: resident_once.py [--split] PID...
"""
import array
import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the bench
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import memory_split  # noqa: E402

PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1
MAPPING = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) ")


def resident_ranges(pid):
    """(start, end, kind) of the process's mappings that have pages in memory."""
    path = f"/proc/{pid}/smaps"
    resident, current = set(), None
    with open(path) as smaps:
        for line in smaps:
            m = MAPPING.match(line)
            if m:
                current = int(m.group(1), 16)
            elif line.startswith("Rss:") and int(line.split()[1]) > 0:
                resident.add(current)
    maps = memory_split.classify(memory_split.mappings(path))
    return [(start, end, kind) for (start, end, _, _, _), kind in maps if start in resident]


def frames(pid, page_size):
    """(frame number, kind) of each of the process's resident pages."""
    fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
    try:
        for start, end, kind in resident_ranges(pid):
            first, count = start // page_size, (end - start) // page_size
            step = 1 << 16
            for i in range(0, count, step):
                entries = array.array("Q")
                entries.frombytes(os.pread(fd, min(step, count - i) * 8, (first + i) * 8))
                for entry in entries:
                    if entry & PRESENT:
                        yield entry & PFN_MASK, kind
    finally:
        os.close(fd)


command_name = memory_split.command_name


def main(argv):
    show_split = bool(argv) and argv[0] == "--split"
    pids = argv[1:] if show_split else argv
    page_size = os.sysconf("SC_PAGE_SIZE")
    seen = set()
    rows = []
    for pid in pids:
        added = dict.fromkeys(memory_split.KINDS, 0)
        try:
            for pfn, kind in frames(pid, page_size):
                if pfn == 0:  # no frame numbers for this reader
                    return 1
                if pfn not in seen:
                    seen.add(pfn)
                    added[kind] += PAGE_KIB
        except (FileNotFoundError, ProcessLookupError):
            continue  # the process ended
        except PermissionError:
            return 1
        rows.append(("%s %s" % (command_name(pid)[:16], pid), added))
    if show_split:
        print("%-24s %s %8s" % ("once KiB, added", " ".join("%8s" % k for k in memory_split.KINDS), "all"))
        for name, added in rows:
            print("%-24s %s %8d" % (name, " ".join("%8d" % added[k] for k in memory_split.KINDS), sum(added.values())))
    print(len(seen) * PAGE_KIB)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
