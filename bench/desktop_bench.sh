#!/usr/bin/env bash
# Runs the benchmarks that need a desktop on a private virtual one:
#   bench/desktop_bench.sh platforms    one walkable-edges cycle, 20/100/300 windows
#   bench/desktop_bench.sh cpu          the program's CPU per mode, 20 s each
#   bench/desktop_bench.sh penguins     7 walking pets at fpsCap 30 beside
#                                       xpenguins with 7 penguins: CPU and PSS
# Build first (scripts/build.sh --tests).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/desktop.sh"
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
    KOBALUNE_DEBUG_ADD="$add" KOBALUNE_DEBUG_QUIT_AFTER=4 "$here/build/kobalune" >/dev/null 2>&1
    python3 - "$XDG_DATA_HOME/app.kobalune.desktop/overlays.json" "$mode" <<'PY'
import json, sys
try:
    doc = json.load(open(sys.argv[1]))
except FileNotFoundError:
    doc = {"overlays": []}
doc["mode"] = sys.argv[2]
json.dump(doc, open(sys.argv[1], "w"))
PY
    "$here/build/kobalune" >"$tmp/log" 2>&1 &
    local pid=$!
    sleep 4
    # The library window is not part of what is measured.
    wmctrl -c Kobalune 2>/dev/null
    sleep 2
    local pids before_backend before_all after_backend after_all before_threads after_threads p
    pids=$(tree_of "$pid")
    before_backend=$(cpu_of "$pid")
    before_threads=$(threads_cpu_of "$pid")
    before_all=0; for p in $pids; do before_all=$((before_all + $(cpu_of "$p"))); done
    sleep "$seconds"
    after_backend=$(cpu_of "$pid")
    after_threads=$(threads_cpu_of "$pid")
    after_all=0; for p in $pids; do after_all=$((after_all + $(cpu_of "$p"))); done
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

run_penguins() {
  local tmp ticks seconds=20 pid penguins pids p
  ticks=$(getconf CLK_TCK)
  command -v xpenguins >/dev/null || { echo "xpenguins is not installed (scripts/deps.sh bench installs it)" >&2; return 2; }
  fresh_home '{"apiBaseUrl": "http://127.0.0.1:9", "fpsCap": 30}'
  KOBALUNE_DEBUG_ADD="pimu,reindeer-walk,santa-cat,sleepy-cat,tiny-robot,waddle-duck,blue-butterfly" KOBALUNE_DEBUG_QUIT_AFTER=4 "$here/build/kobalune" >/dev/null 2>&1
  KOBALUNE_DEBUG_MODE=play "$here/build/kobalune" >"$tmp/log" 2>&1 &
  pid=$!
  xpenguins -n 7 >"$tmp/xpenguins.log" 2>&1 &
  penguins=$!
  sleep 5
  wmctrl -c Kobalune 2>/dev/null
  sleep 3
  pids=$(tree_of "$pid")
  local b_all=0 b_peng a_all=0 a_peng
  for p in $pids; do b_all=$((b_all + $(cpu_of "$p"))); done
  b_peng=$(cpu_of "$penguins")
  sleep "$seconds"
  for p in $pids; do a_all=$((a_all + $(cpu_of "$p"))); done
  a_peng=$(cpu_of "$penguins")
  local k_pss x_pss
  # shellcheck disable=SC2086
  k_pss=$(pss_of $pids)
  x_pss=$(pss_of "$penguins")
  kill -0 "$penguins" 2>/dev/null || { echo "xpenguins ended early:" >&2; cat "$tmp/xpenguins.log" >&2; }
  kill -TERM "$pid" "$penguins" 2>/dev/null; wait "$pid" "$penguins" 2>/dev/null
  python3 -c "
k = ($a_all - $b_all) * 100 / $ticks / $seconds
x = ($a_peng - $b_peng) * 100 / $ticks / $seconds
print('%-22s %10s %12s' % ('', 'CPU %', 'PSS MiB'))
print('%-22s %10.1f %12.1f' % ('Kobalune (7 pets)', k, $k_pss / 1024))
print('%-22s %10.1f %12.1f' % ('xpenguins (7)', x, $x_pss / 1024))
print('%-22s %10.0fx %11.0fx' % ('ratio', k / max(x, 0.05), $k_pss / max($x_pss, 1)))
"
  rm -rf "$tmp"
}

case "${1:-platforms}" in
  platforms) "$here/build/bench/kobalune_platforms_bench" ;;
  cpu) run_cpu ;;
  penguins) run_penguins ;;
  *) echo "usage: $0 platforms|cpu|penguins" >&2; exit 2 ;;
esac
