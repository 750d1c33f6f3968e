#!/usr/bin/env bash
# WebKit's network process lives only while a web view does: in play mode,
# with the library window closed and the stage's page unloaded, it ends a
# little later; the library opened again starts a new one and finds its
# local storage as the page left it. Prints how long each step took.
set -uo pipefail
binary=$1
probe="$(dirname "$2")/command_probe"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/stage_lib.sh"
e2e_begin
log="$e2e_tmp/stderr"
[ -x "$probe" ] || e2e_fail "no probe at $probe"

stage_seed_walker
data="$XDG_DATA_HOME/app.kobalune.desktop"

# The probe plays the library page: it opens the window, stores a value in
# the page's local storage, waits for the test, then opens the window again
# and reads the value back.
reopen="$e2e_tmp/reopen"
script="$e2e_tmp/script.jsonl"
cat >"$script" <<EOF
{"cmd": "open_library", "args": {}}
{"page": "localStorage.setItem('e2e-kept', 'kept across the network process'); return localStorage.getItem('e2e-kept');", "label": "stored"}
{"wait_for_file": "$reopen"}
{"cmd": "open_library", "args": {}}
{"page": "return localStorage.getItem('e2e-kept');", "label": "read"}
EOF
KOBALUNE_PROBE_SCRIPT="$script" KOBALUNE_DEBUG_MODE=play e2e_start "$probe"
e2e_wait_for "$log" "probe: page stored ok" 40
[ -n "$(network_processes)" ] || e2e_fail "no network process with the library open"
read -r first_network < <(network_processes)

# --- the library closed and the stage's page unloaded: the process ends
closed_at=$(now)
for _ in $(seq 1 50); do
  wmctrl -c Kobalune 2>/dev/null
  xdotool search --onlyvisible --name '^Kobalune$' >/dev/null 2>&1 || break
  sleep 0.2
done
xdotool search --onlyvisible --name '^Kobalune$' >/dev/null 2>&1 && e2e_fail "the library window did not close"
e2e_wait_for "$log" "page unloaded (nothing for it to do)" 60
gone=""
for _ in $(seq 1 300); do
  if [ -z "$(network_processes)" ] && [ -z "$(stage_web_processes)" ]; then gone=yes; break; fi
  sleep 0.1
done
[ -n "$gone" ] || e2e_fail "with no web view left, processes stay: network $(network_processes | tr '\n' ' '), web $(stage_web_processes | tr '\n' ' ')"
kill -0 "$first_network" 2>/dev/null && e2e_fail "the network process $first_network is still running"
echo "no network process $(seconds_since "$closed_at") s after the library closed"
sleep 3
[ -z "$(network_processes)" ] || e2e_fail "a network process came back with no web view: $(network_processes | tr '\n' ' ')"
kill -0 "$e2e_app_pid" 2>/dev/null || e2e_fail "the program ended"

# --- the library again: a new network process, the local storage kept
opened_at=$(now)
touch "$reopen"
e2e_wait_for "$log" "probe: page read " 40
echo "the library page read its local storage $(seconds_since "$opened_at") s after it was opened again"
grep -F "probe: page read " "$log" | grep -qF '"kept across the network process"' \
  || e2e_fail "the local storage was lost: $(grep -F 'probe: page read ' "$log")"
[ -n "$(network_processes)" ] || e2e_fail "no network process with the library open again"
xdotool search --onlyvisible --name '^Kobalune$' >/dev/null 2>&1 || e2e_fail "the library window is not shown again"

grep -qF "web process of " "$log" && e2e_fail "a view let go was taken for a crash: $(grep -F 'web process of ' "$log" | head -n 1)"
kill -TERM "$e2e_app_pid"
e2e_wait_exit 20
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
echo "PASS"
