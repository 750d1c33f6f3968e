#!/usr/bin/env python3
"""The frame split of bench/desktop_bench.sh split, on samples recorded from a
real run of seven walking pets (tests/fixtures/perf: perf script text with
the pids renumbered, and two of the JS engine's profiles of one page)."""
import contextlib
import io
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(ROOT / "bench"))
import perf_split  # noqa: E402

FIXTURES = ROOT / "tests" / "fixtures" / "perf"
ROLES = {1000: "ui", 2000: "web", 3000: "network", 4000: "x", 4001: "x"}
PERIOD = 2004008  # ns: every sample of the recording, at 499 Hz

# The fixture's samples in order, with the row each belongs to and why.
EXPECTED = [
    ("paint", "web main thread in libwebkit2gtk"),
    ("paint", "web main thread in libwebkit2gtk"),
    ("update", "page fault taken in memmove (kernel leaf pvm_irq_enable)"),
    ("update", "memmove on the web main thread"),
    ("update", "munmap on the web main thread"),
    ("paint", "timer interrupt that came in on libwebkit2gtk code"),
    ("web_other", "poll on the web main thread"),
    ("script", "JIT code (perf map)"),
    ("script", "a JSC:: routine on the web main thread"),
    ("paint", "WTF::fastMalloc: WebKit's allocator in the JS engine's library"),
    ("script", "the JITWorker thread"),
    ("web_other", "an unnamed WebKit thread in the JS engine's library"),
    ("web_other", "the web process's IPC queue"),
    ("backing", "UI main thread in libwebkit2gtk (the backing store)"),
    ("backing", "munmap on the UI main thread"),
    ("backing", "cairo's XRender fill on the UI main thread"),
    ("backend", "libX11 on the UI main thread"),
    ("ui_other", "GLib on the UI main thread"),
    ("ui_other", "kernel on a UI thread named like the process, not the main one"),
    ("ui_other", "an unnamed UI thread"),
    ("own_threads", "the cursor thread in libX11: not a reaction to a bridge call"),
    ("ui_other", "the UI process's JS collector ('ollector Thread', a name with a space)"),
    ("own_threads", "the cursor thread in the program's code"),
    ("network", "the network process"),
    ("xserver", "Xvfb in pixman"),
    ("xserver", "xcompmgr"),
]


def fixture_samples():
    with open(FIXTURES / "seven-pets.txt") as f:
        return list(perf_split.parse_samples(f))


def as_pid(sample, pid):
    return perf_split.Sample(sample.comm, pid, sample.tid - sample.pid + pid, sample.period, list(sample.frames))


class PerfSplitTest(unittest.TestCase):
    def test_each_recorded_sample_lands_in_its_row(self):
        samples = fixture_samples()
        self.assertEqual(len(samples), len(EXPECTED))
        for sample, (row, why) in zip(samples, EXPECTED):
            with self.subTest(f"{sample.comm} {sample.pid}/{sample.tid}: {why}"):
                self.assertEqual(perf_split.classify(sample, ROLES), row)

    def test_the_busiest_web_process_is_the_stage(self):
        samples = fixture_samples()
        web_main = [s for s in samples if s.pid == 2000 and s.tid == 2000]
        cases = [
            # (samples of a second web process, pid 2500: how many copies of the stage's main thread)
            ("a quieter second process is the library page's", 1, 2000),
            ("a busier second process is the stage's", 3, 2500),
        ]
        for name, copies, stage in cases:
            with self.subTest(name):
                other = [as_pid(s, 2500) for s in web_main] * copies
                ns, count = perf_split.split(samples + other, {**ROLES, 2500: "web"})
                stage_2000 = sum(1 for s in samples if s.pid == 2000)
                quiet = stage_2000 if stage == 2500 else len(other)
                self.assertEqual(count["library"], quiet)
                self.assertEqual(sum(count.values()), len(samples) + len(other))

    def test_periods_become_ms_per_frame_beside_a_second_recording(self):
        samples = fixture_samples()
        walking = perf_split.split(samples, ROLES)
        # The second recording: the same without its painting samples.
        still = perf_split.split([s for s, (row, _why) in zip(samples, EXPECTED) if row != "paint"], ROLES)
        out = io.StringIO()
        perf_split.report([("walking", *walking), ("still", *still)], frames=2, seconds=1, out=out)
        width = max(len(label) for _k, label in perf_split.ROWS)
        lines = {line[:width].strip(): line[width:].split() for line in out.getvalue().splitlines()}
        label = dict(perf_split.ROWS)
        # 4 painting samples of 2.004 ms over 2 frames, 4 of 26 samples; none still.
        self.assertEqual(lines[label["paint"]], ["4.01", "15.4", "0.00", "4.01"])
        self.assertEqual(lines[label["backing"]], ["3.01", "11.5", "3.01", "0.00"])
        self.assertEqual(lines["all"], [f"{26 * PERIOD / 1e6 / 2:.2f}", "100.0", f"{22 * PERIOD / 1e6 / 2:.2f}",
                                        f"{4 * PERIOD / 1e6 / 2:.2f}"])
        # A process not asked about is left out, not counted elsewhere.
        ns, count = perf_split.split(samples, {k: v for k, v in ROLES.items() if v != "x"})
        self.assertEqual(sum(count.values()), 24)
        self.assertEqual(count["xserver"], 0)

    def test_the_command_line_reads_each_recording_with_its_own_roles(self):
        # The same samples as a second recording whose processes have other
        # pids: each recording must be split with its own roles.
        text = (FIXTURES / "seven-pets.txt").read_text()
        moved = text.replace(" 2000/20", " 7000/70")
        with tempfile.TemporaryDirectory() as tmp:
            a, b = Path(tmp, "a.txt"), Path(tmp, "b.txt")
            a.write_text(text)
            b.write_text(moved)
            args = ["--frames", "1", "--seconds", "1", "--recording", f"walking={a}", "--recording", f"still={b}"]
            for pid, role in ROLES.items():
                args += ["--role", f"walking:{role}={pid}", "--role", f"still:{role}={7000 if pid == 2000 else pid}"]
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                perf_split.main(args)
        all_line = next(line for line in out.getvalue().splitlines() if line.startswith("all "))
        self.assertEqual(all_line.split()[1:], [f"{26 * PERIOD / 1e6:.2f}", "100.0", f"{26 * PERIOD / 1e6:.2f}", "0.00"])

    def test_the_script_of_the_window_is_the_difference_of_two_engine_profiles(self):
        before = (FIXTURES / "jsc-before.txt").read_text()
        after = (FIXTURES / "jsc-after.txt").read_text()
        # 636 - 395 samples of 1 ms; postMessage 26 - 15, counted once though
        # each report lists it again among its hottest bytecodes.
        self.assertEqual(perf_split.jsc_window(before, after), (241.0, 11.0))
        with self.assertRaises(ValueError):
            perf_split.jsc_profile("Tier breakdown:\n")

    def test_a_line_that_is_no_sample_is_an_error(self):
        cases = [
            ("a header with perf's time field", "Xvfb 4000/4000 46070.358826:    2004008 \n\tffff x ([kernel.kallsyms])\n", 1),
            ("an empty recording", "", 0),
        ]
        for name, text, n in cases:
            with self.subTest(name):
                self.assertEqual(len(list(perf_split.parse_samples(io.StringIO(text)))), n)
        with self.assertRaises(ValueError):
            list(perf_split.parse_samples(io.StringIO("perf: some warning\n")))


if __name__ == "__main__":
    unittest.main()
