#!/usr/bin/env bash
# CPU (% of one core) and memory (PSS, every process) of a stage page with 7
# walking pets at fpsCap 30, in the page runner (the runner and its web
# processes), side by side with Debian's xpenguins showing 7 penguins on the
# same virtual desktop (by hand, never by ctest):
#   bench/stage/cpu.sh [BUILD_DIR] [SECONDS]
# This measures the page's share only; the whole program adds its backend
# threads (cursor polling, window edges, housekeeping).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../../build}
seconds=${2:-20}
runner="$build/tests/webkit_page_runner"
command -v xpenguins >/dev/null || { echo "xpenguins is not installed (apt-get install xpenguins)" >&2; exit 2; }
source "$here/../../scripts/desktop.sh"
out=$(mktemp -d /tmp/kobalune-cpu.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  desktop_stop
  rm -rf "$out"
}
trap cleanup EXIT
(cd "$here/../../web" && node_modules/.bin/vite build --config "$here/vite.config.mjs" --outDir "$out/pages" >/dev/null)
if [ "$(id -u)" -eq 0 ]; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
export LIBGL_ALWAYS_SOFTWARE=1
desktop_start
"$runner" "$out/pages" "bench.html?hold=7&fps=30&seconds=$((seconds + 15))${BENCH_QUERY:-}" 300 >"$out/runner.log" 2>&1 &
pids+=($!)
runner_pid=$!
xpenguins -n 7 >/dev/null 2>&1 &
pids+=($!)
penguins_pid=$!
sleep 8   # pictures loaded, penguins out

python3 - "$runner_pid" "$penguins_pid" "$seconds" <<'PY'
import os, sys, time
runner, penguins, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
tick = os.sysconf("SC_CLK_TCK")

def tree(root):
    pids, todo = [], [root]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/children") as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return sorted(set(pids))

def cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])

def pss(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        return 0
    return 0

def name(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()

groups = {"stage page (runner + web processes)": tree(runner), "xpenguins -n 7": tree(penguins)}
start = {g: {p: cpu(p) for p in ps} for g, ps in groups.items()}
time.sleep(seconds)
results = {}
for g, ps in groups.items():
    used = sum(cpu(p) - start[g][p] for p in ps if os.path.exists(f"/proc/{p}"))
    percent = 100.0 * used / tick / seconds
    memory = sum(pss(p) for p in ps) / 1024
    results[g] = (percent, memory)
    for p in ps:
        if os.path.exists(f"/proc/{p}"):
            print(f"    {name(p)}: {100.0 * (cpu(p) - start[g][p]) / tick / seconds:.1f}%, PSS {pss(p) / 1024:.1f} MiB")
    print(f"{g}: CPU {percent:.1f}% of one core, PSS {memory:.1f} MiB over {len(ps)} processes ({', '.join(sorted({name(p) for p in ps}))})")
(a_cpu, a_mem), (b_cpu, b_mem) = results.values()
print(f"ratio stage/xpenguins: CPU {a_cpu / b_cpu if b_cpu else float('inf'):.1f}x, PSS {a_mem / b_mem if b_mem else float('inf'):.1f}x")
PY
