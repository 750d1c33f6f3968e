#!/usr/bin/env python3
"""Splits one stage frame's cost from a perf recording of the program.

Reads the text of `perf script -F comm,pid,tid,period,ip,sym,dso` (with call
chains) and prints, for each share of a frame, the CPU it took per frame
(ms) and its part of all samples (%).

WebKit ships without debug symbols, so a sample is attributed by what is
known without them: its process (given by --role), its thread (tid == pid is
the main thread; WebKit and the program name their other threads), the
shared object its innermost frame is in, and, in the kernel, whether the
call chain passes through the page-fault handler or an interrupt, and from
which user frame it entered the kernel. The innermost user frame
is reliable; the user part of the chains is not (WebKit is built without
frame pointers), so nothing else is read from them.

  perf_split.py --frames 300 --seconds 10 \\
      --recording walking=FILE --role walking:ui=PID --role walking:web=PID ... \\
      [--recording still=FILE --role still:ui=PID ...] \\
      [--jsc-before FILE --jsc-after FILE [--jsc-frames N]] [--legend]

Each recording is the text of `perf script` of one run; roles name the
processes (ui, web, network, x) by pid. With two recordings, the table also
gives the difference per frame: walking pets less still ones is the cost of
the moves.

--jsc-before/--jsc-after: JavaScriptCore's own sampling profiles of the page
(JSC_useSamplingProfiler) written by two runs of the same set-up, one ended
where the recording began and one --jsc-frames frames later; their
difference is the page's script in those frames, by the engine's own count.
"""
import argparse
import re
import sys
import textwrap
from collections import Counter
from dataclasses import dataclass, field

HEADER = re.compile(r"^(?P<comm>.*?)\s+(?P<pid>\d+)/(?P<tid>\d+)\s+(?:[\d.]+:\s+)?(?P<period>\d+)\s*$")
FRAME = re.compile(r"^\s+(?P<ip>[0-9a-f]+)\s+(?P<sym>.*?)\s+\((?P<dso>.*)\)\s*$")

KERNEL = "[kernel.kallsyms]"
PAGE_FAULT = {"exc_page_fault", "asm_exc_page_fault", "handle_mm_fault"}
MEMORY_MAP = ("__munmap", "__mmap", "__madvise", "munmap", "mmap", "madvise")
MEMORY_COPY = ("__memmove", "__memcpy", "__memset", "memcpy", "memmove", "memset")
X_CLIENT = ("libX11.", "libxcb", "libXext.", "libXfixes.", "libXi.")
BACKING_STORE = ("libwebkit2gtk", "libpixman", "libcairo", "libXrender")
# WebKit names a thread by the last 15 characters of its name: "Heap
# Collector Thread" shows as "ollector Thread".
JS_ENGINE_THREADS = ("JITWorker", "HeapHelper", "ollector", "Heap Collector")
# WebKit's general runtime (allocators, locks, clocks) lives in the JS
# engine's library but serves all of WebKit.
WTF_RUNTIME = ("WTF::", "bmalloc", "pas_")
# The program's worker threads that run the pages' commands.
TASK_THREAD = "kobalune-task"

# The rows, in the order printed: key, label.
ROWS = [
    ("paint", "style, layout, painting art & moved regions"),
    ("update", "the painted update's copy, fresh pages"),
    ("backing", "backing-store copy to the X window"),
    ("xserver", "X server and compositor"),
    ("script", "the page's script"),
    ("backend", "backend's reaction to bridge calls"),
    ("own_threads", "backend's own threads"),
    ("web_other", "stage web process, the rest"),
    ("ui_other", "UI process, the rest"),
    ("network", "network process"),
    ("library", "library web process"),
]

HOW = {
    "paint": "stage web process, main thread, in libwebkit2gtk and the libraries it draws "
             "with (not libc's copies, not the JS engine). Style, layout, painting the art "
             "and repainting the regions that moved all run in the same unnamed routines "
             "there: they can't be split without WebKit's symbols.",
    "update": "stage web process, main thread: libc memmove/memcpy/memset, and the "
              "kernel's page faults and mmap/munmap/madvise (the painted rectangles copied "
              "into the buffer the UI process gets, and fresh pages for it).",
    "backing": "UI process, main thread: libwebkit2gtk (its backing store blends each "
               "update in), pixman, cairo and its XRender calls, libc's copies, page faults "
               "and mmap/munmap.",
    "xserver": "Xvfb, xcompmgr and the window manager, every thread.",
    "script": "stage web process: on the main thread, JIT code (perf-PID.map or anonymous "
              "memory) and libjavascriptcoregtk but for WebKit's general runtime in it "
              "(WTF::, bmalloc, pas_); the engine's JITWorker, HeapHelper and collector "
              "threads.",
    "backend": "UI process: the program's own code (the kobalune binary), its kobalune-task "
               "threads that run the pages' commands, and the X client libraries (libX11, "
               "libxcb, libXext) on the main thread: input-region and shape updates, X round "
               "trips.",
    "own_threads": "UI process: the program's other kobalune-* threads (cursor poll, saver, "
                   "housekeeping, platforms): not per frame, shown for scale.",
    "web_other": "the rest of the stage web process: IPC queues, unnamed WebKit threads, "
                 "other system calls (poll, yield, write, stat).",
    "ui_other": "the rest of the UI process: GTK/GLib main loop, WebKit's IPC queues, "
                "VBlankMonitor, the UI's own JS engine, other kernel work.",
    "network": "WebKitNetworkProcess, every thread.",
    "library": "any other web process (the library page's, if it stayed).",
}
STILL_HOW = ("the same seven pets with pet mode off: each stands in its default state and "
             "animates its picture, and nothing moves. Their pictures are not the walking ones, "
             "so the difference in the first row is partly the art's; in the backing-store copy "
             "and the X server it reads as the moves' (each update covers where a pet was and "
             "where it is).")
KERNEL_HOW = ("each counts with the user code that entered the kernel, in that code's row: "
              "page faults and mmap/munmap/madvise in the memory rows, an interrupt with the "
              "code it came in on, other system calls in the process's rest.")
JSC_HOW = ("JavaScriptCore's own sampling profiler (a sample each ms while the page's script "
           "runs) in two more walking runs, one ending where the recording began and one 30 s "
           "later (as desktop_bench.sh runs them): their difference, per frame of those 30 s. "
           "postMessage is the send of every bridge call "
           "(hit rectangles, drawn boxes, position reports); its native part is in the first "
           "row for perf.")


@dataclass
class Sample:
    comm: str
    pid: int
    tid: int
    period: int
    frames: list = field(default_factory=list)  # (sym, dso), innermost first


def parse_samples(lines):
    """Yields the samples of `perf script` output."""
    sample = None
    for line in lines:
        line = line.rstrip("\n")
        if not line.strip():
            if sample:
                yield sample
            sample = None
            continue
        if not line[0].isspace():
            if sample:
                yield sample
            m = HEADER.match(line)
            if not m:
                raise ValueError(f"not a perf script sample header: {line!r}")
            sample = Sample(m["comm"], int(m["pid"]), int(m["tid"]), int(m["period"]))
            continue
        m = FRAME.match(line)
        if m and sample is not None:
            sample.frames.append((m["sym"], m["dso"]))
    if sample:
        yield sample


def base(dso):
    return dso.rsplit("/", 1)[-1]


def is_jit(dso):
    # JavaScriptCore's JIT code lives in anonymous memory: perf names it by
    # the perf map it looked for, or not at all.
    d = base(dso)
    return d.startswith("perf-") and d.endswith(".map") or d in ("[unknown]", "//anon", "[anon]") or d.startswith("[anon:")


def leaf_user(sample):
    """The innermost frame outside the kernel: (sym, dso basename)."""
    for sym, dso in sample.frames:
        if dso != KERNEL:
            return sym, base(dso)
    return "", ""


def classify(sample, roles):
    """The row a sample belongs to, or None for a process not asked about."""
    role = roles.get(sample.pid)
    if role is None:
        return None
    if role == "x":
        return "xserver"
    if role in ("network", "library"):
        return role
    if not sample.frames:
        return "web_other" if role == "web" else "ui_other"
    leaf_sym, leaf_dso = sample.frames[0]
    in_kernel = leaf_dso == KERNEL
    kernel = [sym for sym, dso in sample.frames if dso == KERNEL]
    user_sym, user_dso = leaf_user(sample)
    # A chain from the kernel goes on into the user frame that entered it.
    # An interrupt's time goes to the code it interrupted; page faults and
    # mapping calls are the cost of fresh memory.
    if in_kernel and kernel[-1].startswith("asm_sysvec") and user_dso:
        leaf_sym, leaf_dso, in_kernel = user_sym, user_dso, False
    fault = in_kernel and (any(sym in PAGE_FAULT for sym in kernel) or user_sym.startswith(MEMORY_MAP))
    dso = base(leaf_dso)
    main = sample.tid == sample.pid
    if role == "web":
        if sample.comm.startswith(JS_ENGINE_THREADS):
            return "script"
        if not main:
            return "web_other"
        if not in_kernel and (is_jit(leaf_dso) or dso.startswith("libjavascriptcoregtk") and not leaf_sym.startswith(WTF_RUNTIME)):
            return "script"
        if fault or (not in_kernel and dso.startswith("libc.") and leaf_sym.startswith(MEMORY_COPY)):
            return "update"
        if in_kernel:
            return "web_other"
        return "paint"
    # The UI process.
    if sample.comm.startswith("kobalune-") and not sample.comm.startswith(TASK_THREAD):
        return "own_threads"
    if dso == "kobalune" or sample.comm.startswith(TASK_THREAD):
        return "backend"
    if not main:
        return "ui_other"
    if not in_kernel and dso.startswith(X_CLIENT):
        return "backend"
    if fault or dso.startswith(BACKING_STORE) or (dso.startswith("libc.") and leaf_sym.startswith(MEMORY_COPY)):
        return "backing"
    return "ui_other"


def split(samples, roles):
    """Sums the samples' periods (ns) and counts per row.

    roles maps a pid to ui, web, network or x. Of several web processes the
    busiest is the stage's; the others count as the library page's."""
    samples = list(samples)
    web = Counter(s.pid for s in samples if roles.get(s.pid) == "web")
    roles = dict(roles)
    if web:
        stage = web.most_common(1)[0][0]
        for pid in web:
            if pid != stage:
                roles[pid] = "library"
    ns, count = Counter(), Counter()
    for s in samples:
        row = classify(s, roles)
        if row:
            ns[row] += s.period
            count[row] += 1
    return ns, count


JSC_TOTAL = re.compile(r"Total samples:\s*(\d+)")
JSC_RATE = re.compile(r"Sampling rate:\s*([\d.]+)\s*microseconds")
JSC_FUNCTION = re.compile(r"^\s*(\d+)\s+'(.*)#[^#']*'\s*$")


def jsc_profile(text):
    """(total ms, {function: ms}) of one JSC sampling profile report.

    Each report holds several sections; the first "Top functions" one counts
    every function the samples fell in."""
    total = JSC_TOTAL.search(text)
    rate = JSC_RATE.search(text)
    if not total or not rate:
        raise ValueError("not a JavaScriptCore sampling profile")
    ms_per_sample = float(rate.group(1)) / 1000
    functions = Counter()
    section = None
    for line in text.splitlines():
        if line.startswith("Top functions"):
            section = "functions" if section is None else "done"
            continue
        if section == "functions":
            m = JSC_FUNCTION.match(line)
            if m:
                functions[m.group(2)] += int(m.group(1)) * ms_per_sample
            elif line.strip():
                section = "done"
    return int(total.group(1)) * ms_per_sample, functions


def jsc_window(before, after):
    """The page's script between two profiles of one page: (ms, postMessage ms)."""
    (t0, f0), (t1, f1) = jsc_profile(before), jsc_profile(after)
    return t1 - t0, f1["postMessage"] - f0["postMessage"]


def report(recordings, frames, seconds, jsc=None, jsc_frames=None, out=None):
    """Prints the rows of one or more recordings: [(name, ns, count)].

    The first recording's rows come with their share of its samples; with a
    second, the difference of the two per frame follows."""
    out = out or sys.stdout
    if not recordings or sum(recordings[0][2].values()) == 0:
        print("no samples of the program were recorded", file=out)
        return
    w = max(len(label) for _k, label in ROWS)
    names = [name for name, _ns, _count in recordings]
    head = f"{'ms of CPU per frame':<{w}} {names[0]:>9} {'% samples':>10}"
    head += "".join(f" {name:>9}" for name in names[1:])
    if len(recordings) == 2:
        head += f" {names[0] + '-' + names[1]:>13}"
    print(head, file=out)
    first_n = sum(recordings[0][2].values())
    for key, label in ROWS + [("all", "all")]:
        per = [sum(ns.values()) if key == "all" else ns[key] for _n, ns, _c in recordings]
        n = first_n if key == "all" else recordings[0][2][key]
        if key in ("network", "library") and not any(c[key] for _n, _ns, c in recordings):
            continue
        line = f"{label:<{w}} {per[0] / 1e6 / frames:9.2f} {100 * n / first_n:10.1f}"
        line += "".join(f" {v / 1e6 / frames:9.2f}" for v in per[1:])
        if len(per) == 2:
            line += f" {(per[0] - per[1]) / 1e6 / frames:13.2f}"
        print(line, file=out)
    if jsc:
        ms, post = jsc
        jf = jsc_frames or frames
        label = f"  the script by the JS engine ({names[0]})"
        if ms > 0:
            print(f"{label:<{w}} {ms / jf:9.2f}", file=out)
            print(f"{'  of it, bridge calls (postMessage)':<{w}} {max(post, 0) / jf:9.2f}", file=out)
        else:
            print(f"{label:<{w}} {'n/a':>9}  (the two runs' starts differed more)", file=out)
    for name, ns, count in recordings:
        print(f"({name}: {sum(count.values())} samples over {seconds:g} s = "
              f"{sum(ns.values()) / 1e9 / seconds * 100:.0f} % of one core)", file=out)
    print(f"(a frame: {seconds:g} s x the fps cap = {frames:g} frames)", file=out)


def legend(still=False, out=None):
    out = out or sys.stdout
    print("How each row is attributed:", file=out)
    notes = [(label, HOW[key]) for key, label in ROWS]
    notes.append(("the script by the JS engine", JSC_HOW))
    notes.append(("kernel samples", KERNEL_HOW))
    if still:
        notes.append(("still", STILL_HOW))
    for label, how in notes:
        print(textwrap.fill(f"- {label}: {how}", width=100, subsequent_indent="  "), file=out)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--frames", type=float, required=True)
    ap.add_argument("--seconds", type=float, required=True)
    ap.add_argument("--recording", action="append", default=[], metavar="NAME=FILE",
                    help="perf script text of one run; '-' reads stdin (default: one run, stdin)")
    ap.add_argument("--role", action="append", default=[], metavar="[NAME:]ROLE=PID")
    ap.add_argument("--jsc-before")
    ap.add_argument("--jsc-after")
    ap.add_argument("--jsc-frames", type=float, help="frames between the two profiles (default --frames)")
    ap.add_argument("--legend", action="store_true")
    args = ap.parse_args(argv)
    recordings = [r.partition("=")[::2] for r in args.recording] or [("run", "-")]
    roles = {name: {} for name, _file in recordings}
    for item in args.role:
        name, _, rest = item.rpartition(":")
        role, _, pid = rest.partition("=")
        name = name or recordings[0][0]
        if name not in roles or role not in ("ui", "web", "network", "x") or not pid.isdigit():
            ap.error(f"--role wants [NAME:]ui|web|network|x=PID of a recording, not {item!r}")
        roles[name][int(pid)] = role
    results = []
    for name, path in recordings:
        with (open(path) if path != "-" else sys.stdin) as f:
            ns, count = split(parse_samples(f), roles[name])
        results.append((name, ns, count))
    jsc = None
    if args.jsc_before and args.jsc_after:
        with open(args.jsc_before) as b, open(args.jsc_after) as a:
            jsc = jsc_window(b.read(), a.read())
    report(results, args.frames, args.seconds, jsc, jsc_frames=args.jsc_frames)
    if args.legend:
        legend(still=any(name == "still" for name, _path in recordings))


if __name__ == "__main__":
    main()
