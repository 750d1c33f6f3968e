#!/usr/bin/env bash
# The real program on a virtual desktop: it opens its library window with the
# compiled-in page, the page's command is answered, what the user does in the
# page reaches the backend and its stores, and the program quits cleanly with
# its stores on disk. It is ended once the user is done, as a session's end
# would (a timer from the start would race a slow start on a busy machine).
set -uo pipefail
binary=$1
source "$(dirname "$0")/lib.sh"
e2e_begin

e2e_start "$binary"

log="$e2e_tmp/stderr"
e2e_wait_for "$log" "library window created" 20
# The page asked for the state and got the whole record.
e2e_wait_for "$log" "[library] state 0.1.0 locale=tr keys=mode,hidden,allPaused,overlays,settings,displays,account,installId,appVersion,firstRun,shortcutErrors,update" 20
e2e_wait_for_window

# A first run shows the welcome; the user looks around first, which the
# backend keeps in the settings. Then the mode switch of the top bar, reached
# from the search box (Ctrl+K) with the keyboard, puts the desktop in play mode.
e2e_focus_library
e2e_skip_welcome
# On a busy machine the page takes its keys one at a time between its
# repaints, seconds apart: the wait is long.
e2e_keys ctrl+k Tab Tab space
e2e_wait_for "$log" "mode → play" 60

kill -TERM "$e2e_app_pid"
e2e_wait_exit 30
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code, expected 0"

e2e_expect_bye

data="$XDG_DATA_HOME/app.kobalune.desktop"
[ "$(stat -c %a "$data")" = "700" ] || e2e_fail "data folder mode is $(stat -c %a "$data")"
for store in overlays settings account install library flags analytics-queue; do
  f="$data/$store.json"
  [ -f "$f" ] || e2e_fail "$store.json is missing"
  [ "$(stat -c %a "$f")" = "600" ] || e2e_fail "$store.json has mode $(stat -c %a "$f")"
done
ls "$data"/*.tmp >/dev/null 2>&1 && e2e_fail "a temp file was left behind"
[ -d "$data/cache" ] && [ -d "$data/library" ] || e2e_fail "cache or library folder missing"
grep -q '"onboardingDone": true' "$data/settings.json" || e2e_fail "settings.json does not hold the finished welcome"

echo "PASS"
