#!/usr/bin/env bash
# A test desktop that is started once more (its window manager did not come
# up) stops only what its first start started: a server adopted before it
# (the page tests' page server) keeps running, and desktop_stop still ends
# everything. The desktop's parts are stand-ins here; no display is needed.
set -euo pipefail
source "$(dirname "$0")/../../../scripts/desktop.sh"
fail() { echo "FAIL: $*" >&2; desktop_stop; exit 1; }

sleep 300 &
server=$!
desktop_adopt "$server"
starts=0
parts=()
desktop_start_once() {
  sleep 300 &
  desktop_pids+=($!)
  parts+=($!)
  starts=$((starts + 1))
  [ "$starts" -ge 2 ]
}
desktop_start 2>/dev/null || fail "the second start failed"
[ "$starts" -eq 2 ] || fail "started $starts times, not 2"
kill -0 "$server" 2>/dev/null || fail "the adopted server was stopped with the first start"
kill -0 "${parts[0]}" 2>/dev/null && fail "the first start's part still runs"
kill -0 "${parts[1]}" 2>/dev/null || fail "the second start's part was stopped"
[ "${desktop_pids[*]}" = "$server ${parts[1]}" ] || fail "the desktop holds ${desktop_pids[*]}, not $server ${parts[1]}"
desktop_stop
for pid in "$server" "${parts[1]}"; do
  kill -0 "$pid" 2>/dev/null && fail "process $pid still runs after desktop_stop"
done
[ "${#desktop_pids[@]}" -eq 0 ] || fail "desktop_stop left ${desktop_pids[*]}"
echo "PASS"
