#!/usr/bin/env python3
"""Prints the memory a set of processes holds, each physical page counted once, in KiB.

PSS splits a page shared with other processes among them, so one program's
PSS falls while other programs that map the same libraries run (another
WebKit program, a test's browser) and rises when they end. This count takes
every page resident in any of the given processes once, whoever else maps
it: what their PSS would add up to if nothing else shared their pages. It
needs to read /proc/PID/pagemap, which gives page frame numbers to root only;
for anyone else it prints nothing.

Usage: resident_once.py PID...
"""
import array
import os
import re
import sys

PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1
MAPPING = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) ")


def resident_ranges(pid):
    """The address ranges of the process's mappings that have pages in memory."""
    ranges, current = [], None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            m = MAPPING.match(line)
            if m:
                current = (int(m.group(1), 16), int(m.group(2), 16))
            elif line.startswith("Rss:") and int(line.split()[1]) > 0:
                ranges.append(current)
    return ranges


def frames(pid, page_size):
    """The frame numbers of the process's resident pages."""
    fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
    try:
        for start, end in resident_ranges(pid):
            first, count = start // page_size, (end - start) // page_size
            step = 1 << 16
            for i in range(0, count, step):
                entries = array.array("Q")
                entries.frombytes(os.pread(fd, min(step, count - i) * 8, (first + i) * 8))
                for entry in entries:
                    if entry & PRESENT:
                        yield entry & PFN_MASK
    finally:
        os.close(fd)


def main(pids):
    page_size = os.sysconf("SC_PAGE_SIZE")
    seen = set()
    for pid in pids:
        try:
            for pfn in frames(pid, page_size):
                if pfn == 0:  # no frame numbers for this reader
                    return 1
                seen.add(pfn)
        except (FileNotFoundError, ProcessLookupError):
            continue  # the process ended
        except PermissionError:
            return 1
    print(len(seen) * PAGE_KIB)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
