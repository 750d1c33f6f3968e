#!/usr/bin/env bash
# Runs the benchmarks that need a desktop on a private virtual one:
#   bench/desktop_bench.sh platforms    one walkable-edges cycle, 20/100/300 windows
#   bench/desktop_bench.sh cpu          the program's CPU per mode, 20 s each
#   bench/desktop_bench.sh penguins     7 walking pets at fpsCap 30 beside
#                                       xpenguins with 7 penguins at about
#                                       30 fps: CPU and PSS
#   bench/desktop_bench.sh penguins --no-compositor
#                                       the same on a desktop without a
#                                       compositor (no xcompmgr)
#   bench/desktop_bench.sh library      the library window sitting still on
#                                       the welcome, Home and Settings, and
#                                       Home while 7 pets walk
#   bench/desktop_bench.sh memory [--no-compositor]
#                                       where the memory of 7 walking pets
#                                       is: each process's PSS by kind of
#                                       mapping, once they have settled
#   bench/desktop_bench.sh split        where one frame of those 7 pets goes
#                                       (walking, and still), by perf
#   bench/desktop_bench.sh split edit   the same in edit mode
#   bench/desktop_bench.sh threads [edit|play]
#                                       those 7 walking pets (in edit mode
#                                       unless told): each thread's CPU of
#                                       the program's processes, 20 s
#   bench/desktop_bench.sh floor        the engine alone drawing those 7 pets'
#                                       pictures, with nothing of the program
#   bench/desktop_bench.sh sprites      the native sprite surface alone drawing
#                                       those 7 pets' frames, with and without
#                                       a compositor
# KOBALUNE_BENCH_WARMUP=SECONDS (penguins, memory, split, threads): before each measured
# run, the pets run that long in the same mode, so that the measured run
# reads their frames from the frames folder instead of baking them (what
# every later start of the program does); again while a round still baked,
# up to KOBALUNE_BENCH_WARMUP_ROUNDS rounds (4).
# KOBALUNE_BENCH_SETTLE=SECONDS (penguins, memory, split): the measured run waits
# that much longer before it measures (8 s after the start otherwise), so
# that the first states' frames are read and uploaded: the steady state.
# KOBALUNE_BENCH_POINTER="X Y" (penguins, memory, split): where the pointer
# rests while the pets run (0 0, the top left corner, unless told).
# KOBALUNE_BENCH_ROWS="walking still edit" (penguins): the program's rows to
# measure (all three unless told; "edit" alone for edit mode's figures).
# Build first (scripts/build.sh --tests). KOBALUNE_BENCH_BUILD=DIR measures
# the build in DIR instead of build/ (another checkout's, say, for the
# figures before a change).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KOBALUNE_BENCH_BUILD:-$here/build}
source "$here/scripts/desktop.sh"
if { [ "${1:-}" = penguins ] || [ "${1:-}" = memory ]; } && [ "${2:-}" = --no-compositor ]; then export DESKTOP_COMPOSITOR=none; fi
trap desktop_stop EXIT
desktop_start || exit 1
export LIBGL_ALWAYS_SOFTWARE=1
if [ "$(id -u)" -eq 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi

# A private home for one run, with these settings: fresh_home SETTINGS_JSON.
# Sets tmp, and points the program's folders into it.
fresh_home() {
  tmp=$(mktemp -d /tmp/kobalune-bench.XXXXXX)
  export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime"
  mkdir -p "$XDG_DATA_HOME/app.kobalune.desktop" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  printf '%s' "$1" >"$XDG_DATA_HOME/app.kobalune.desktop/settings.json"
}

cpu_of() { # pid -> utime+stime in clock ticks
  awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0
}

cpu_sum() { # pids -> their utime+stime together, in clock ticks
  local total=0 p
  for p in "$@"; do total=$((total + $(cpu_of "$p"))); done
  echo "$total"
}

cpu_tree() { # pid -> clock ticks of the process and every descendant, the ended ones included
  # An ended child's ticks go to its parent's cutime and cstime once it is
  # reaped, so the sum over the tree alive now, those included, only grows:
  # a web process that starts and ends between two readings (a baking view)
  # counts, and one that ends does not take its ticks off the total.
  local total=0 p
  for p in $(tree_of "$1"); do
    total=$((total + $(awk '{print $14 + $15 + $16 + $17}' "/proc/$p/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

threads_cpu_of() { # pid -> ticks of its own worker threads (cursor, platforms, housekeeping)
  local total=0 task
  for task in /proc/"$1"/task/*; do
    case "$(cat "$task/comm" 2>/dev/null)" in
      kobalune-cursor|kobalune-platfo*|kobalune-housek*) total=$((total + $(awk '{print $14 + $15}' "$task/stat"))) ;;
    esac
  done
  echo "$total"
}

tree_of() { # pid -> the pid and its descendants
  local pid=$1 child
  echo "$pid"
  for child in $(pgrep -P "$pid"); do tree_of "$child"; done
}

run_cpu() {
  local tmp ticks seconds=20
  ticks=$(getconf CLK_TCK)
  printf '%-28s %10s %10s %10s\n' "mode" "threads %" "backend %" "all %"
  for scenario in "none::edit" "static:snow-globe,happy-new-year:play" "pet:sleepy-cat:play" "edit:sleepy-cat:edit"; do
    IFS=: read -r name add mode <<<"$scenario"
    fresh_home '{"apiBaseUrl": "http://127.0.0.1:9"}'
    # A first run puts the characters on screen, then the mode is set.
    KOBALUNE_DEBUG_ADD="$add" KOBALUNE_DEBUG_QUIT_AFTER=4 "$build/kobalune" >/dev/null 2>&1
    python3 - "$XDG_DATA_HOME/app.kobalune.desktop/overlays.json" "$mode" <<'PY'
import json, sys
try:
    doc = json.load(open(sys.argv[1]))
except FileNotFoundError:
    doc = {"overlays": []}
doc["mode"] = sys.argv[2]
json.dump(doc, open(sys.argv[1], "w"))
PY
    "$build/kobalune" >"$tmp/log" 2>&1 &
    local pid=$!
    sleep 4
    # The library window is not part of what is measured.
    wmctrl -c Kobalune 2>/dev/null
    sleep 2
    local pids before_backend before_all after_backend after_all before_threads after_threads
    pids=$(tree_of "$pid")
    before_backend=$(cpu_of "$pid")
    before_threads=$(threads_cpu_of "$pid")
    before_all=$(cpu_tree "$pid")
    sleep "$seconds"
    after_backend=$(cpu_of "$pid")
    after_threads=$(threads_cpu_of "$pid")
    after_all=$(cpu_tree "$pid")
    kill -TERM "$pid"; wait "$pid" 2>/dev/null
    python3 -c "print('%-28s %10.1f %10.1f %10.1f' % ('$name ($mode)', ($after_threads - $before_threads) * 100 / $ticks / $seconds, ($after_backend - $before_backend) * 100 / $ticks / $seconds, ($after_all - $before_all) * 100 / $ticks / $seconds))"
    rm -rf "$tmp"
  done
}

pss_of() { # pids -> total PSS in KiB
  local total=0 p v
  for p in "$@"; do
    v=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

# The warm-up before a measured run: warm_up MODE [NAME=VALUE...]. The pets
# run KOBALUNE_BENCH_WARMUP seconds in MODE, and on while a strip is still
# being baked (up to three times as long again): on a busy machine a strip
# can take longer than that, and one cut off by the quit is not written, so
# the measured run would bake it, a web process each, and measure that.
# Then again while a round baked something (new states the pets showed), at
# most KOBALUNE_BENCH_WARMUP_ROUNDS rounds (4). The cache logs each bake it
# starts and each file it writes when KOBALUNE_DEBUG_LOG is set; with a
# build from before those lines, a round is told to have baked by the
# frames files it wrote, and is not waited for.
warm_up() {
  local mode=$1 round rounds=${KOBALUNE_BENCH_WARMUP_ROUNDS:-4} baked before waited warm
  shift
  files() { find "$XDG_DATA_HOME/app.kobalune.desktop/frames" -name '*.frames' 2>/dev/null | wc -l; }
  in_flight() { # bakes started and neither written nor stopped
    echo $(( $(grep -c 'frames: baking' "$tmp/warm.log") - $(grep -c 'frames: wrote\|baking the frames of .* stopped' "$tmp/warm.log") ))
  }
  for round in $(seq 1 "$rounds"); do
    before=$(files)
    env KOBALUNE_DEBUG_MODE="$mode" KOBALUNE_DEBUG_LOG=1 "$@" "$build/kobalune" >"$tmp/warm.log" 2>&1 &
    warm=$!
    sleep "$KOBALUNE_BENCH_WARMUP"
    waited=0
    while [ "$(in_flight)" -gt 0 ] && [ "$waited" -lt $((KOBALUNE_BENCH_WARMUP * 3)) ]; do
      sleep 1; waited=$((waited + 1))
    done
    kill -TERM "$warm" 2>/dev/null; wait "$warm" 2>/dev/null
    baked=$(grep -c 'frames: baking' "$tmp/warm.log")
    [ "$baked" -eq 0 ] && baked=$(( $(files) - before ))
    [ "$baked" -le 0 ] && return 0
  done
  echo "note: the warm-up ($mode) still baked $baked strips in its round $rounds; the measured run may bake too" >&2
}

# Starts the program with the seven pets at fpsCap 30, in MODE, walking or
# still (PETMODE true|false), in a fresh home, with more environment for
# the measured run: start_seven_pets MODE PETMODE [NAME=VALUE...].
# The library window is closed, so only the stage is measured. Sets tmp and
# pid; the program's log is in $tmp/log.
SEVEN_PETS="pimu,reindeer-walk,santa-cat,sleepy-cat,tiny-robot,waddle-duck,blue-butterfly"
start_seven_pets() {
  local mode=$1 pet=$2
  fresh_home '{"apiBaseUrl": "http://127.0.0.1:9", "fpsCap": 30}'
  KOBALUNE_DEBUG_ADD="$SEVEN_PETS" KOBALUNE_DEBUG_QUIT_AFTER=4 "$build/kobalune" >/dev/null 2>&1
  python3 - "$XDG_DATA_HOME/app.kobalune.desktop/overlays.json" "$pet" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
for o in doc["overlays"]:
    o["petMode"] = sys.argv[2] == "true"
json.dump(doc, open(sys.argv[1], "w"))
PY
  if [ "${KOBALUNE_BENCH_WARMUP:-0}" -gt 0 ]; then
    warm_up "$mode" "${@:3}"
  fi
  # The pointer rests in a corner, away from the pets: the virtual screen
  # starts with it in the middle, where the butterfly flies at times, and in
  # edit mode a pet under the pointer shows its frame, which the stage view
  # composites on every step the pet takes (KOBALUNE_BENCH_POINTER="X Y"
  # puts it elsewhere).
  # shellcheck disable=SC2086
  xdotool mousemove ${KOBALUNE_BENCH_POINTER:-0 0}
  env KOBALUNE_DEBUG_MODE="$mode" "${@:3}" "$build/kobalune" >"$tmp/log" 2>&1 &
  pid=$!
  sleep 5
  wmctrl -c Kobalune 2>/dev/null
  sleep $((3 + ${KOBALUNE_BENCH_SETTLE:-0}))
}

# One scenario of the side-by-side: kobalune_row NAME MODE PETMODE.
# Prints "name cpu pss xserver once" where cpu is every Kobalune process,
# xserver the X server and the compositor together, in % of one core, and
# once the processes' memory with each page counted once (KiB; "-" where
# page frames can't be read): unlike PSS, it doesn't fall while other
# programs that map the same libraries run.
kobalune_row() {
  local name=$1 mode=$2 pet=$3 seconds=20 ticks pid pids
  ticks=$(getconf CLK_TCK)
  start_seven_pets "$mode" "$pet"
  pids=$(tree_of "$pid")
  local b_all a_all b_x a_x b_each a_each
  # shellcheck disable=SC2086
  b_all=$(cpu_tree "$pid"); b_x=$(cpu_sum "${desktop_pids[@]}"); b_each=$(cpu_each $pids "${desktop_pids[@]}")
  sleep "$seconds"
  # shellcheck disable=SC2086
  a_all=$(cpu_tree "$pid"); a_x=$(cpu_sum "${desktop_pids[@]}"); a_each=$(cpu_each $pids "${desktop_pids[@]}")
  # The memory is read once the pictures' frame caches have filled: an
  # animated picture fills its cache as its loop first runs through, 20-35 s
  # after start, and a reading amid that moves by 25 MiB from run to run.
  sleep 17
  # shellcheck disable=SC2086
  local once
  once=$(python3 "$here/bench/resident_once.py" $pids 2>/dev/null) || once=-
  echo "$name $(( (a_all - b_all) * 1000 / ticks / seconds )) $(pss_of $pids) $(( (a_x - b_x) * 1000 / ticks / seconds )) ${once:--} $(x_pixmap_bytes "$pid") $(each_row "$pid" "$b_each" "$a_each" "$seconds" $(( (a_all - b_all) * 1000 / ticks / seconds )) $pids)"
  kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  rm -rf "$tmp"
}

cpu_each() { # pids -> "pid:ticks" for each, and "pid.main:ticks" for a web process's main thread, space separated
  local p
  for p in "$@"; do
    printf '%s:%s ' "$p" "$(cpu_of "$p")"
    case "$(cat "/proc/$p/comm" 2>/dev/null)" in
      WebKitWebProces*) printf '%s.main:%s ' "$p" "$(awk '{print $14 + $15}' "/proc/$p/task/$p/stat" 2>/dev/null || echo 0)" ;;
    esac
  done
}

# Each process's share of a row, as one word: each_row BACKEND_PID
# BEFORE AFTER SECONDS ALL PIDS... prints role=permille/pss_kib joined by commas,
# the roles being backend, web (a WebKit web process; the stage's, with the
# library window closed and the frames baked) and web-main (its main thread,
# which runs the page's script; the rest is its compositor and software GL
# threads), network, others (ALL, the program's permille, less those
# listed: processes that started or ended in the run, such as a baking
# view's web process) and the desktop's processes by name (Xvfb, openbox,
# xcompmgr).
each_row() {
  local backend=$1 before=$2 after=$3 seconds=$4 others=$5 ticks p role share out=()
  shift 5
  ticks=$(getconf CLK_TCK)
  for p in $after; do
    local id=${p%%:*} a=${p#*:} b
    b=$(tr ' ' '\n' <<<"$before" | awk -F: -v id="$id" '$1 == id {print $2}')
    if [ "${id%.main}" != "$id" ]; then
      out+=("web-main=$(( (a - ${b:-0}) * 1000 / ticks / seconds ))/")
      continue
    fi
    case "$(cat "/proc/$id/comm" 2>/dev/null)" in
      WebKitWebProces*) role=web ;;
      WebKitNetworkPr*) role=network ;;
      "") continue ;;
      *) role=$(cat "/proc/$id/comm") ;;
    esac
    [ "$id" = "$backend" ] && role=backend
    share=$(( (a - ${b:-0}) * 1000 / ticks / seconds ))
    case "$role" in backend|web|network) others=$((others - share)) ;; esac
    out+=("$role=$share/$(pss_of "$id")")
  done
  out+=("others=$((others > 0 ? others : 0))/")
  local IFS=,
  echo "${out[*]}"
}

x_pixmap_bytes() { # pid -> bytes of the X server's pixmaps that this program's connections made ("-" without xrestop)
  # xrestop heads each client "N - NAME ( PID: P ):" (P is "?" where the
  # server does not tell); the program's connections are those of its pid,
  # or named after one of its windows ("Kobalune...").
  command -v xrestop >/dev/null || { echo -; return; }
  xrestop -b -m 1 2>/dev/null | awk -v pid="$1" '
    /^[0-9]+ - / { ours = ($0 ~ ("PID: *" pid " *\\)")) || ($0 ~ /^[0-9]+ - Kobalune/); if (ours) found = 1 }
    ours && /pixmap bytes/ { total += $NF }
    END { if (found) print total; else print "-" }'
}

run_penguins() {
  local tmp ticks seconds=20 penguins b_peng a_peng b_x a_x p x_pss rows
  ticks=$(getconf CLK_TCK)
  command -v xpenguins >/dev/null || { echo "xpenguins is not installed (scripts/deps.sh bench installs it)" >&2; return 2; }
  local row want=" ${KOBALUNE_BENCH_ROWS:-walking still edit} "
  rows=$(for row in "walking play true" "still play false" "edit edit true"; do
    # shellcheck disable=SC2086
    case "$want" in *" ${row%% *} "*) kobalune_row $row ;; esac
  done)
  [ -n "$rows" ] || { echo "KOBALUNE_BENCH_ROWS names no row (walking, still, edit)" >&2; return 2; }
  tmp=$(mktemp -d /tmp/kobalune-bench.XXXXXX)
  xpenguins -n 7 -m 33 >"$tmp/xpenguins.log" 2>&1 &
  penguins=$!
  sleep 3
  b_peng=$(cpu_of "$penguins"); b_x=0
  for p in "${desktop_pids[@]}"; do b_x=$((b_x + $(cpu_of "$p"))); done
  sleep "$seconds"
  a_peng=$(cpu_of "$penguins"); a_x=0
  for p in "${desktop_pids[@]}"; do a_x=$((a_x + $(cpu_of "$p"))); done
  x_pss=$(pss_of "$penguins")
  kill -0 "$penguins" 2>/dev/null || { echo "xpenguins ended early:" >&2; cat "$tmp/xpenguins.log" >&2; }
  kill -TERM "$penguins" 2>/dev/null; wait "$penguins" 2>/dev/null
  rm -rf "$tmp"
  python3 - "$rows" "$(( (a_peng - b_peng) * 1000 / ticks / seconds ))" "$x_pss" "$(( (a_x - b_x) * 1000 / ticks / seconds ))" <<'PY'
import sys
rows = [line.split() for line in sys.argv[1].splitlines() if line.strip()]
x_cpu, x_pss, x_server = int(sys.argv[2]) / 10, int(sys.argv[3]), int(sys.argv[4]) / 10
labels = {"walking": "Kobalune, 7 walking pets", "still": "Kobalune, 7 still pets", "edit": "Kobalune, 7 pets, edit mode"}
print("%-30s %8s %9s %10s %10s %10s %9s %10s" % ("", "CPU %", "PSS MiB", "X server %", "CPU ratio", "all ratio", "once MiB", "X pixmaps"))
for name, cpu, pss, xs, once, pixmaps, _ in rows:
    cpu, pss, xs = int(cpu) / 10, int(pss), int(xs) / 10
    once = "%9.1f" % (int(once) / 1024) if once.isdigit() else "%9s" % "-"
    pixmaps = "%7.1f MB" % (int(pixmaps) / 1e6) if pixmaps.isdigit() else "%10s" % "-"
    ratio_all = (cpu + xs) / max(x_cpu + x_server, 0.05)
    print("%-30s %8.1f %9.1f %10.1f %9.0fx %9.1fx %s %s" % (labels[name], cpu, pss / 1024, xs, cpu / max(x_cpu, 0.05), ratio_all, once, pixmaps))
print("%-30s %8.1f %9.1f %10.1f" % ("xpenguins, 7 penguins, 30 fps", x_cpu, x_pss / 1024, x_server))
print("(CPU: every process of the program; X server: Xvfb and the window manager, and the compositor if any, in % of one core;")
print(" CPU ratio: the program's CPU over xpenguins'; all ratio: the same with the X server's beside each, from the same run;")
print(" once: the program's memory with each page counted once, which other programs' sharing doesn't lower;")
print(" X pixmaps: the X server's pixmaps the program made, by xrestop)")
print()
print("%-30s %s" % ("per process: CPU % / PSS MiB", ""))
for name, *_, each in rows:
    parts = []
    for item in each.split(","):
        role, _, figures = item.partition("=")
        cpu, _, pss = figures.partition("/")
        parts.append("%s %.1f / %.0f" % (role, int(cpu) / 10, int(pss) / 1024) if pss else "%s %.1f" % (role, int(cpu) / 10))
    print("%-30s %s" % (labels[name], ", ".join(parts)))
PY
}

# Can perf record this user's processes? Prints the event to record, or
# says why not and fails.
perf_event_for_user() {
  local paranoid event=cpu-clock
  command -v perf >/dev/null || { echo "perf is not installed (scripts/deps.sh bench installs linux-perf)" >&2; return 2; }
  paranoid=$(cat /proc/sys/kernel/perf_event_paranoid 2>/dev/null || echo 4)
  if [ "$(id -u)" -ne 0 ] && [ "$paranoid" -ge 2 ]; then
    # At 2 a user may sample their own processes, but not in the kernel.
    event=cpu-clock:u
    echo "note: kernel.perf_event_paranoid is $paranoid, so the kernel's share (page faults) is not recorded; sudo sysctl kernel.perf_event_paranoid=1 records it" >&2
  fi
  if ! perf record -q -e "$event" -o /dev/null -- true >/dev/null 2>"$1/perf-check.log"; then
    echo "perf record does not work as $(id -un) (kernel.perf_event_paranoid is $paranoid):" >&2
    head -5 "$1/perf-check.log" >&2
    echo "allow it with: sudo sysctl kernel.perf_event_paranoid=1" >&2
    return 2
  fi
  echo "$event"
}

# The page's script by the JS engine's own sampling profiler, which writes its
# report when the page closes: jsc_profile SECONDS_AFTER_SETTLING DIR. Prints
# the stage page's report: the one with the most samples (the UI process's
# engine writes an empty one; the library page's process ended with its
# window).
jsc_profile() {
  local pid tmp f n best="" most=-1
  mkdir -p "$2"
  start_seven_pets "$split_mode" true JSC_useSamplingProfiler=1 JSC_samplingProfilerTopFunctionsCount=1000 "JSC_samplingProfilerPath=$2"
  sleep "$1"
  kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  rm -rf "$tmp"
  for f in "$2"/*; do
    n=$(grep -m1 -o 'Total samples: [0-9]*' "$f" 2>/dev/null | grep -o '[0-9]*$')
    if [ -n "$n" ] && [ "$n" -gt "$most" ]; then most=$n; best=$f; fi
  done
  echo "$best"
}

# One recording of the split: record_split NAME PETMODE SECONDS EVENT DIR.
# perf records every process of the program and the X server and compositor
# into DIR/NAME.data and DIR/NAME.txt; the processes' roles are added to the
# array split_args.
record_split() {
  local name=$1 pet=$2 seconds=$3 event=$4 dir=$5 tmp pid p all
  start_seven_pets "$split_mode" "$pet"
  split_args+=(--recording "$name=$dir/$name.txt" --role "$name:ui=$pid")
  for p in $(tree_of "$pid"); do
    case "$(cat "/proc/$p/comm" 2>/dev/null)" in
      WebKitWebProces*) split_args+=(--role "$name:web=$p") ;;
      WebKitNetworkPr*) split_args+=(--role "$name:network=$p") ;;
    esac
  done
  for p in "${desktop_pids[@]}"; do split_args+=(--role "$name:x=$p"); done
  all=$( (tree_of "$pid"; printf '%s\n' "${desktop_pids[@]}") | paste -sd,)
  perf record -q -e "$event" -F 499 -g -p "$all" -o "$dir/$name.data" -- sleep "$seconds" >"$dir/$name.log" 2>&1
  kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  rm -rf "$tmp"
  perf script -i "$dir/$name.data" -F comm,pid,tid,period,ip,sym,dso >"$dir/$name.txt" 2>/dev/null
}

# The split of one frame's cost, 7 pets at fpsCap 30 in play mode (or
# edit mode: split edit), walking
# and still (pet mode off: they animate their default state's picture and
# don't move), so the difference shows where the moves cost. SPLIT_KEEP=DIR
# keeps the recordings (perf.data for perf report, their perf script text)
# and the engine's profiles there.
run_split() {
  local seconds=10 jsc_seconds=30 fps=30 work event before after split_args=() jsc=()
  work=$(mktemp -d /tmp/kobalune-split.XXXXXX)
  event=$(perf_event_for_user "$work") || { rm -rf "$work"; return 2; }
  echo "load: $(uptime | sed 's/.*load average: //')"
  record_split walking true "$seconds" "$event" "$work"
  record_split still false "$seconds" "$event" "$work"
  # The walking run twice more under the engine's profiler, one ending where
  # the recording began and one 30 s later: the difference is 30 s of the
  # page's script, long enough that how the start varies matters little.
  before=$(jsc_profile 0 "$work/jsc-before")
  after=$(jsc_profile "$jsc_seconds" "$work/jsc-after")
  [ -n "$before" ] && [ -n "$after" ] && jsc=(--jsc-before "$before" --jsc-after "$after" --jsc-frames $((jsc_seconds * fps)))
  echo "7 pets, fpsCap $fps, $split_mode mode; perf $event at 499 Hz, $seconds s walking and $seconds s still"
  python3 "$here/bench/perf_split.py" --frames $((seconds * fps)) --seconds "$seconds" "${split_args[@]}" "${jsc[@]}" --legend
  if [ -n "${SPLIT_KEEP:-}" ]; then
    printf '%s\n' "${split_args[@]}" "${jsc[@]}" | sed "s|$work|$SPLIT_KEEP|g" >"$work/args"
    mkdir -p "$SPLIT_KEEP" && cp -r "$work"/. "$SPLIT_KEEP"/ && echo "(kept in $SPLIT_KEEP; the table's arguments in args)"
  fi
  rm -rf "$work"
}

# Each thread's share of 7 walking pets in MODE: run_threads MODE. Threads
# by process and name (WebKit and the program name theirs), in % of one
# core, the busiest first; a process's threads of one name are summed.
run_threads() {
  local mode=$1 seconds=20 ticks p t before after
  ticks=$(getconf CLK_TCK)
  start_seven_pets "$mode" true
  threads_now() {
    for p in $(tree_of "$pid"); do
      for t in /proc/"$p"/task/*; do
        printf '%s\t%s\t%s\t%s\n' "$p" "$(cat "/proc/$p/comm" 2>/dev/null)" "$(cat "$t/comm" 2>/dev/null)" \
          "$(awk '{print $14 + $15}' "$t/stat" 2>/dev/null || echo 0)"
      done
    done
  }
  before=$(threads_now)
  sleep "$seconds"
  after=$(threads_now)
  kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  rm -rf "$tmp"
  echo "7 walking pets, fpsCap 30, $mode mode, $seconds s; load $(cut -d' ' -f1-3 /proc/loadavg)"
  python3 - "$before" "$after" "$ticks" "$seconds" <<'PY'
import sys
from collections import defaultdict
def read(text):
    rows = defaultdict(int)
    for line in text.splitlines():
        pid, process, thread, ticks = line.split("\t")
        rows[(pid, process, thread)] += int(ticks)
    return rows
before, after = read(sys.argv[1]), read(sys.argv[2])
ticks, seconds = int(sys.argv[3]), int(sys.argv[4])
shares = sorted(((after[k] - before.get(k, 0)) * 100 / ticks / seconds, k) for k in after)
for share, (pid, process, thread) in reversed(shares):
    if share > 0:
        print("%-18s %-8s %-18s %6.1f %%" % (process, pid, thread, share))
PY
}

# The engine alone: one transparent WebKit view drawing directly, as a stage
# does without a GPU, with the seven pets' walking pictures and nothing of the
# program (bench/floor). Each row is one page of bench/floor/floor.html, 20 s,
# CPU of the engine's processes and of the X server and compositor.
run_floor() {
  local seconds=20 ticks row query label pid pids b a bx ax
  ticks=$(getconf CLK_TCK)
  [ -x "$build/bench/kobalune_engine_floor" ] || { echo "build the benchmarks first (scripts/build.sh --tests)" >&2; return 2; }
  printf '%-52s %8s %10s\n' "7 pets' walking pictures, 30 frames a second" "CPU %" "X server %"
  for row in "art=step:walking, animations stepped (the stage's way)" \
             "art=frozen:walking, animations held" \
             "art=bitmap:walking, each a bitmap drawn once" \
             "art=bitmap&aloft=0:walking, bitmaps, the butterfly down too" \
             "art=step&count=1:one picture (Pimu) walking, animations stepped" \
             "art=bitmap&count=1:one picture (Pimu) walking, a bitmap"; do
    query=${row%%:*}; label=${row#*:}
    "$build/bench/kobalune_engine_floor" "file://$here/bench/floor/floor.html?seed=file://$here/seed/&$query" >/dev/null 2>&1 &
    pid=$!
    sleep 6
    pids=$(tree_of "$pid")
    # shellcheck disable=SC2086
    b=$(cpu_sum $pids); bx=$(cpu_sum "${desktop_pids[@]}")
    sleep "$seconds"
    # shellcheck disable=SC2086
    a=$(cpu_sum $pids); ax=$(cpu_sum "${desktop_pids[@]}")
    kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    python3 -c 'import sys; label, cpu, xs, scale = sys.argv[1], *map(int, sys.argv[2:]); print("%-52s %8.1f %10.1f" % (label, cpu * 100 / scale, xs * 100 / scale))' \
      "$label" $((a - b)) $((ax - bx)) $((ticks * seconds))
  done
  echo "(CPU: the engine's processes, in % of one core; compare the first row with the walking row of penguins)"
  "$build/bench/kobalune_engine_floor" --page-cost
}

# ---- the library window

# The library window sitting still, offline, nothing on the desktop: each row
# starts the program (the command probe, which is the program as main.cpp
# builds it plus a script of page commands) in a fresh home whose library web
# storage pins the seasonal event (kobalune.dev.seasonalEvent), so every run
# shows the same Home. LIBRARY_SEASON picks the event (new-year),
# LIBRARY_SECONDS the measured time (15), LIBRARY_RUNS the runs of each row
# (3; the table shows their minimum and median), LIBRARY_ROWS the rows,
# LIBRARY_PAGE_JS a page script run before the measurement (to take one part
# away, say, and see what it costs), LIBRARY_THREADS=1 prints each run's CPU
# by process and thread, LIBRARY_PERF=DIR records each row with perf
# into DIR/ROW.data, and LIBRARY_FRAMES=DIR counts the frames the library's
# web process draws (library_frames; perf traces it, so the run's CPU
# figure is not the plain one).
LIBRARY_SEASON=${LIBRARY_SEASON:-new-year}

# Pins the season in a fresh home's library storage: library_home SETTINGS_JSON.
# Sets tmp (as fresh_home does).
library_home() {
  local probe=$build/tests/command_probe
  fresh_home "$1"
  printf '%s\n' \
    "{\"page\": \"localStorage.setItem('kobalune.dev.seasonalEvent', '$LIBRARY_SEASON'); return localStorage.getItem('kobalune.dev.seasonalEvent');\", \"label\": \"season\"}" \
    '{"wait": 1}' '{"cmd": "quit_app"}' >"$tmp/season.jsonl"
  KOBALUNE_PROBE_SCRIPT="$tmp/season.jsonl" timeout 60 "$probe" >"$tmp/season.log" 2>&1
  grep -qF "probe: page season ok \"$LIBRARY_SEASON\"" "$tmp/season.log" && return 0
  echo "could not pin the season:" >&2
  tail -n 5 "$tmp/season.log" >&2
  return 1
}

# Waits until the library window shows READY (a CSS selector that matches
# once the row's view has its content), then tells what it shows, one word
# per part, for the table's notes: library_shown READY.
library_shown() {
  printf '%s' "for (let i = 0; i < 300 && !document.querySelector('$1'); i++) await new Promise((r) => setTimeout(r, 100)); await new Promise((r) => setTimeout(r, 3000)); const has = (s) => document.querySelector(s) !== null; return [has('$1') || 'not-ready', has('.onboarding') && 'welcome', has('.view-home') && 'home', has('.view-settings') && 'settings', has('.seasonal') && 'seasonal', has('.featured') && 'featured', document.querySelectorAll('.anim').length + '_previews'].filter((w) => w && w !== true).join(',');"
}

# Each thread of PIDS with its ticks: "pid/tid process thread ticks" a line.
threads_ticks() {
  local p task
  for p in "$@"; do
    for task in /proc/"$p"/task/*; do
      printf '%s %s %s %s\n' "$p/${task##*/}" "$(tr ' ' _ <"/proc/$p/comm")" "$(tr ' ' _ <"$task/comm")" \
        "$(awk '{print $14 + $15}' "$task/stat" 2>/dev/null || echo 0)"
    done 2>/dev/null
  done
}

# Where one run's CPU went (LIBRARY_THREADS=1), each process and its busy
# threads in % of one core: threads_split ROW SECONDS BEFORE AFTER.
threads_split() {
  python3 - "$(getconf CLK_TCK)" "$@" <<'PY'
import sys
ticks, row, seconds, before, after = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
def read(path):
    out = {}
    for line in open(path):
        parts = line.split()
        if len(parts) != 4:
            continue
        key, process, thread, n = parts
        out[key] = (process, thread, int(n))
    return out
b, a = read(before), read(after)
processes = {}
for key, (process, thread, n) in a.items():
    used = (n - b.get(key, (0, 0, 0))[2]) * 100 / ticks / seconds
    pid = key.split("/")[0]
    processes.setdefault((pid, process), []).append((used, thread))
print("threads, %s:" % row)
for (pid, process), threads in sorted(processes.items(), key=lambda kv: -sum(u for u, _ in kv[1])):
    total = sum(u for u, _ in threads)
    if total < 0.5:
        continue
    busy = ", ".join("%s %.1f" % (t, u) for u, t in sorted(threads, reverse=True) if u >= 0.5)
    print("  %-20s %6.1f %%  (%s)" % (process + " " + pid, total, busy))
PY
}

# The frames the library's web process hands to the window over SECONDS
# (LIBRARY_FRAMES=DIR): each drawn update is a new shared-memory picture the
# size of what it painted, so perf traces the web process's ftruncate calls
# into DIR/ROW.trace and prints how many a second and their sizes. The busiest
# web process of the run is the library's (nothing is on the desktop).
# library_frames ROW SECONDS PIDS...
library_frames() {
  local row=$1 seconds=$2 web="" most=-1 p n
  shift 2
  for p in "$@"; do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] || continue
    n=$(cpu_of "$p")
    [ "$n" -gt "$most" ] && { most=$n; web=$p; }
  done
  mkdir -p "$LIBRARY_FRAMES"
  [ -n "$web" ] || { echo "frames, $row: no web process" >&2; sleep "$seconds"; return; }
  timeout -s INT "$seconds" perf trace -e ftruncate -p "$web" -o "$LIBRARY_FRAMES/$row.trace" >/dev/null 2>&1
  python3 - "$row" "$seconds" "$LIBRARY_FRAMES/$row.trace" <<'PY' >&2
import re, statistics, sys
row, seconds, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sizes = [int(m.group(1)) // 4 for m in re.finditer(r"ftruncate\(fd: \d+, length: (\d+)\)", open(path).read())]
if not sizes:
    print("frames, %s: none traced" % row)
else:
    q = statistics.quantiles(sizes, n=10) if len(sizes) > 1 else sizes * 9
    print("frames, %s: %.1f a second, px mean %d, median %d, 90th percentile %d" %
          (row, len(sizes) / seconds, statistics.mean(sizes), statistics.median(sizes), q[-1]))
PY
}

# One measured run: library_run ROW. Prints "ticks_kobalune ticks_x seconds
# shown". Rows: welcome, home, settings, pets (7 walking pets at fpsCap 30,
# library closed) and home+pets.
library_run() {
  local row=$1 seconds=${LIBRARY_SECONDS:-15} probe=$build/tests/command_probe
  local settings onboarded=true pets=false route="" pid pids b a bx ax shown event
  # Home is ready once its feed is in: the seasonal row has its cards.
  local ready=".view-home .seasonal .card:not(.is-skeleton)"
  case "$row" in
    welcome) onboarded=false; ready=".onboarding .onb-card:not(.skeleton)" ;;
    settings) route=settings; ready=".view-settings" ;;
    pets) pets=true ;;
    home+pets) pets=true; route=home ;;
  esac
  settings="{\"apiBaseUrl\": \"http://127.0.0.1:9\", \"locale\": \"en\", \"fpsCap\": 30, \"onboardingDone\": $onboarded}"
  library_home "$settings" || return 1
  if [ "$pets" = true ]; then
    KOBALUNE_DEBUG_ADD="$SEVEN_PETS" KOBALUNE_DEBUG_QUIT_AFTER=4 "$build/kobalune" >/dev/null 2>&1
    python3 - "$XDG_DATA_HOME/app.kobalune.desktop/overlays.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
for o in doc["overlays"]:
    o["petMode"] = True
json.dump(doc, open(sys.argv[1], "w"))
PY
  fi
  {
    [ -n "$route" ] && echo "{\"cmd\": \"open_library\", \"args\": {\"view\": \"$route\"}}"
    # With pets on screen a restart leaves the library closed; the pets row keeps it so.
    [ "$row" != pets ] && printf '{"page": "%s", "label": "shown"}\n' "$(library_shown "$ready")"
    [ -n "${LIBRARY_PAGE_JS:-}" ] && python3 -c 'import json, sys; print(json.dumps({"page": sys.argv[1], "label": "extra"}))' "$LIBRARY_PAGE_JS"
  } >"$tmp/run.jsonl"
  KOBALUNE_PROBE_SCRIPT="$tmp/run.jsonl" KOBALUNE_DEBUG_MODE=play "$probe" >"$tmp/log" 2>&1 &
  pid=$!
  if [ "$row" = pets ]; then
    sleep 8
    shown=stage
  else
    for _ in $(seq 1 90); do grep -q "probe: page shown" "$tmp/log" && break; sleep 0.5; done
    shown=$(grep -F "probe: page shown" "$tmp/log" | sed 's/.*probe: page shown [a-z]* //; s/"//g')
    if [ -n "${LIBRARY_PAGE_JS:-}" ]; then
      for _ in $(seq 1 20); do grep -q "probe: page extra" "$tmp/log" && break; sleep 0.5; done
      grep -F "probe: page extra" "$tmp/log" >&2
    fi
    sleep 2
  fi
  pids=$(tree_of "$pid")
  # shellcheck disable=SC2086
  [ -n "${LIBRARY_THREADS:-}" ] && threads_ticks $pids "${desktop_pids[@]}" >"$tmp/threads.before"
  b=$(cpu_tree "$pid"); bx=$(cpu_sum "${desktop_pids[@]}")
  if [ -n "${LIBRARY_FRAMES:-}" ]; then
    # shellcheck disable=SC2086
    library_frames "$row" "$seconds" $pids
  elif [ -n "${LIBRARY_PERF:-}" ]; then
    mkdir -p "$LIBRARY_PERF"
    event=$(perf_event_for_user "$LIBRARY_PERF") || return 1
    perf record -q -e "$event" -F 499 -g -p "$( (echo "$pids"; printf '%s\n' "${desktop_pids[@]}") | paste -sd,)" \
      -o "$LIBRARY_PERF/$row.data" -- sleep "$seconds" >"$LIBRARY_PERF/$row.log" 2>&1
  else
    sleep "$seconds"
  fi
  # shellcheck disable=SC2086
  [ -n "${LIBRARY_THREADS:-}" ] && threads_ticks $pids "${desktop_pids[@]}" >"$tmp/threads.after" \
    && threads_split "$row" "$seconds" "$tmp/threads.before" "$tmp/threads.after" >&2
  # New processes (a web process started late) count from their start.
  a=$(cpu_tree "$pid"); ax=$(cpu_sum "${desktop_pids[@]}")
  kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  rm -rf "$tmp"
  echo "$((a - b)) $((ax - bx)) $seconds ${shown:-?}"
}

run_library() {
  local runs=${LIBRARY_RUNS:-3} row results ticks
  ticks=$(getconf CLK_TCK)
  [ -x "$build/tests/command_probe" ] || { echo "build the tests first (scripts/build.sh --tests): the runs use the command probe" >&2; return 2; }
  results=""
  for row in ${LIBRARY_ROWS:-welcome home settings pets home+pets}; do
    for _ in $(seq 1 "$runs"); do
      results+="$row $(library_run "$row")"$'\n'
    done
  done
  python3 - "$ticks" "$results" "${WEBKIT_DISABLE_COMPOSITING_MODE:-}" <<'PY'
import statistics, sys
ticks, text, nocomp = int(sys.argv[1]), sys.argv[2], sys.argv[3]
rows = {}
for line in text.splitlines():
    parts = line.split()
    if len(parts) < 5:
        continue
    name, k, x, seconds, shown = parts[0], int(parts[1]), int(parts[2]), int(parts[3]), parts[4]
    scale = ticks * seconds / 100
    rows.setdefault(name, []).append((k / scale, x / scale, shown))
labels = {"welcome": "welcome (first run)", "home": "Home", "settings": "Settings",
          "pets": "7 walking pets, library closed", "home+pets": "Home while 7 pets walk"}
def fig(values):
    return "%6.1f %6.1f" % (min(values), statistics.median(values))
print("%-32s %13s %13s %13s  %s" % ("library window showing", "Kobalune %", "X %", "all %", "shown"))
print("%-32s %13s %13s %13s" % ("", "min median", "min median", "min median"))
total = {}
for name in ["welcome", "home", "settings", "pets", "home+pets"]:
    runs = rows.get(name)
    if not runs:
        continue
    total[name] = statistics.median([k + x for k, x, _ in runs])
    print("%-32s %13s %13s %13s  %s" % (labels[name], fig([k for k, _, _ in runs]), fig([x for _, x, _ in runs]),
                                       fig([k + x for k, x, _ in runs]), runs[0][2]))
if all(name in total for name in ("home", "pets", "home+pets")):
    print("Home + pets against the two apart: %.1f %% against %.1f %% (+ 10 %% allowed)" % (total["home+pets"], total["home"] + total["pets"]))
print("(%% of one core over the measured seconds; Kobalune: every process of the program; X: Xvfb, the window manager and the compositor%s)"
      % ("; WEBKIT_DISABLE_COMPOSITING_MODE=1" if nocomp else ""))
PY
}

# The native sprite surface alone (bench/sprites) drawing the seven pets:
# each walking picture rendered once at 180 px by rsvg-convert, 24 frames
# each, 2 px a tick at 30 ticks a second. CPU of the program and of the X
# server and compositor, with the compositor and then without it (shaped
# windows), SPRITE_RUNS runs of 20 s each (3 unless told).
run_sprites() {
  local seconds=20 runs=${SPRITE_RUNS:-3} ticks work slug svg pid b bx a ax run p compositor=""
  ticks=$(getconf CLK_TCK)
  [ -x "$build/bench/kobalune_sprite_bench" ] || { echo "build the benchmarks first (scripts/build.sh --tests)" >&2; return 2; }
  work=$(mktemp -d /tmp/kobalune-sprites.XXXXXX)
  python3 - "$here/seed/catalog.json" "$SEVEN_PETS" >"$work/pictures" <<'PY'
import json, sys
entries = {e["slug"]: e for e in json.load(open(sys.argv[1]))["entries"]}
for slug in sys.argv[2].split(","):
    character = entries[slug].get("character") or {}
    states = character.get("states", {})
    walk = next((s for s in states.values() if s.get("moves")), None) or states.get(character.get("defaultState"), {})
    print(slug, (walk.get("animation") or {}).get("src") or entries[slug]["file"])
PY
  while read -r slug svg; do
    rsvg-convert -w 180 -h 180 --keep-aspect-ratio "$here/seed/$svg" -o "$work/$slug.png" || { rm -rf "$work"; return 1; }
  done <"$work/pictures"
  for p in "${desktop_pids[@]}"; do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = xcompmgr ] && compositor=$p
  done
  printf '%-34s %8s %10s %8s %9s\n' "7 pets, 24 frames each, 30 fps" "CPU %" "X server %" "all %" "PSS MiB"
  for desk in composited shaped; do
    if [ "$desk" = shaped ] && [ -n "$compositor" ]; then
      kill "$compositor"; wait "$compositor" 2>/dev/null; compositor=""
      sleep 1
    fi
    for run in $(seq 1 "$runs"); do
      "$build/bench/kobalune_sprite_bench" "$work"/*.png >"$work/out" 2>&1 &
      pid=$!
      for _ in $(seq 1 100); do grep -q '^ready' "$work/out" && break; sleep 0.1; done
      grep -q "^ready $desk" "$work/out" || { echo "the bench did not start $desk: $(cat "$work/out")" >&2; kill "$pid"; break; }
      sleep 3
      b=$(cpu_of "$pid"); bx=$(cpu_sum "${desktop_pids[@]}")
      sleep "$seconds"
      a=$(cpu_of "$pid"); ax=$(cpu_sum "${desktop_pids[@]}")
      python3 -c 'import sys; label, cpu, xs, scale, pss = sys.argv[1], *map(int, sys.argv[2:]); print("%-34s %8.1f %10.1f %8.1f %9.1f" % (label, cpu * 100 / scale, xs * 100 / scale, (cpu + xs) * 100 / scale, pss / 1024))' \
        "$desk, run $run" $((a - b)) $((ax - bx)) $((ticks * seconds)) "$(pss_of "$pid")"
      kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    done
  done
  echo "(CPU: the bench program; X server: Xvfb, the window manager and the compositor, in % of one core;"
  echo " frames held by the X server: $(awk '/^ready/ {printf "%.1f MB", $6 / 1e6}' "$work/out"))"
  rm -rf "$work"
}

# 7 walking pets in play mode as in penguins, read once settled: every
# process of the program (the backend, each web process, the network
# process) by kind of mapping (bench/memory_split.py), the same with each
# page counted once (bench/resident_once.py --split, root only), the whole,
# and the X server's pixmaps that are the program's.
run_memory() {
  local tmp pid pids
  start_seven_pets play true
  # The animated pictures' frame caches fill over the loops' first run.
  sleep 37
  pids=$(tree_of "$pid")
  echo "processes: $(for p in $pids; do printf '%s(%s) ' "$(cat "/proc/$p/comm" 2>/dev/null)" "$p"; done)"
  # shellcheck disable=SC2086
  python3 "$here/bench/memory_split.py" --top 4 $pids
  # Each page once (root only), and what each process adds to that: the
  # backend's first, so a helper process shows what would go with it.
  local once
  # shellcheck disable=SC2086
  once=$(python3 "$here/bench/resident_once.py" --split $pids 2>/dev/null) && sed '$d' <<<"$once"
  # shellcheck disable=SC2086
  echo "whole PSS: $(( $(pss_of $pids) / 1024 )) MiB; each page once: $( [ -n "$once" ] && echo "$(( $(tail -n 1 <<<"$once") / 1024 )) MiB" || echo -); X pixmaps: $(x_pixmap_bytes "$pid") bytes"
  kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  rm -rf "$tmp"
}

case "${1:-platforms}" in
  platforms) "$build/bench/kobalune_platforms_bench" ;;
  cpu) run_cpu ;;
  penguins) run_penguins ;;
  memory) run_memory ;;
  split)
    split_mode=${2:-play}
    case "$split_mode" in play|edit) ;; *) echo "usage: $0 split [play|edit]" >&2; exit 2 ;; esac
    run_split ;;
  threads)
    case "${2:-edit}" in play|edit) run_threads "${2:-edit}" ;; *) echo "usage: $0 threads [edit|play]" >&2; exit 2 ;; esac ;;
  floor) run_floor ;;
  sprites) run_sprites ;;
  library) run_library ;;
  *) echo "usage: $0 platforms|cpu|penguins [--no-compositor]|memory [--no-compositor]|split [edit]|threads [edit|play]|floor|sprites|library" >&2; exit 2 ;;
esac
