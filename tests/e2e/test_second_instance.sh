#!/usr/bin/env bash
# A second start hands its link to the running copy and ends with code 0:
# the running copy logs the link and opens the library window, and goes on.
# A second start without a link just brings the library window up.
set -uo pipefail
binary=$1
source "$(dirname "$0")/lib.sh"
e2e_begin

data="$XDG_DATA_HOME/app.kobalune.desktop"
# Not the first start, and started at login: no library window at start.
printf '{"installId":"3d8c2f4e-5b6a-4c1d-9e8f-7a6b5c4d3e2f","firstRunAt":"2026-01-01T00:00:00.000Z","launches":3}' >"$data/install.json"

e2e_start "$binary" --autostart
e2e_wait_for "$e2e_tmp/stderr" "shortcut openLibrary" 20
sleep 1
xdotool search --onlyvisible --name '^Kobalune$' >/dev/null 2>&1 && e2e_fail "the library window opened at an autostart"

"$binary" kobalune://add/sleepy-cat >"$e2e_tmp/second.out" 2>&1
code=$?
[ "$code" -eq 0 ] || e2e_fail "the second start ended with $code, expected 0: $(cat "$e2e_tmp/second.out")"
e2e_wait_for "$e2e_tmp/stderr" "deep link add/sleepy-cat" 10
e2e_wait_for_window
kill -0 "$e2e_app_pid" 2>/dev/null || e2e_fail "the running copy ended"
[ "$(grep -cF "data dir " "$e2e_tmp/stderr")" -eq 1 ] || e2e_fail "a second copy started"
grep -qF "data dir " "$e2e_tmp/second.out" && e2e_fail "the second start ran a program of its own"

# The same link again at once is a repeat and is dropped.
"$binary" kobalune://add/sleepy-cat >/dev/null 2>&1 || e2e_fail "the repeated second start failed"
sleep 1
[ "$(grep -cF "deep link add/sleepy-cat" "$e2e_tmp/stderr")" -eq 1 ] || e2e_fail "a repeat within two seconds was handled again"

# Without a link: the library window comes forward; the program goes on.
"$binary" >/dev/null 2>&1 || e2e_fail "a second start without a link failed"
sleep 1
kill -0 "$e2e_app_pid" 2>/dev/null || e2e_fail "the running copy ended after a plain second start"
echo "PASS"
