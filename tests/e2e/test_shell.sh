#!/usr/bin/env bash
# The real program on a virtual desktop: it opens its library window with the
# compiled-in page, the page's command calls are answered, an event reaches
# the page, and the program quits cleanly with its stores on disk.
set -uo pipefail
binary=$1
source "$(dirname "$0")/lib.sh"
e2e_begin

export KOBALUNE_DEBUG_QUIT_AFTER=8
e2e_start "$binary"

e2e_wait_for "$e2e_tmp/stderr" "library window created" 20
# The page answered its first command and got the queued event once ready.
e2e_wait_for "$e2e_tmp/stdout" "[library] flags " 20
e2e_wait_for "$e2e_tmp/stdout" '[library] navigate {"view":"home"}' 20
grep -qF '[library] get_state' "$e2e_tmp/stdout" || e2e_fail "the page did not report its get_state answer"

# A real top-level window titled Kobalune exists.
xwininfo -root -tree | grep -q '"Kobalune"' || e2e_fail "no window titled Kobalune"

e2e_wait_exit 30
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code, expected 0"

last=$(tail -n 1 "$e2e_tmp/stderr")
case "$last" in
  "[kobalune "*"] bye") ;;
  *) e2e_fail "the last log line is '$last', expected bye" ;;
esac
grep -qF "KOBALUNE_DEBUG_QUIT_AFTER → quitting" "$e2e_tmp/stderr" || e2e_fail "no quit line"

data="$XDG_DATA_HOME/app.kobalune.desktop"
[ "$(stat -c %a "$data")" = "700" ] || e2e_fail "data folder mode is $(stat -c %a "$data")"
for store in overlays settings account install library flags analytics-queue; do
  f="$data/$store.json"
  [ -f "$f" ] || e2e_fail "$store.json is missing"
  [ "$(stat -c %a "$f")" = "600" ] || e2e_fail "$store.json has mode $(stat -c %a "$f")"
done
ls "$data"/*.tmp >/dev/null 2>&1 && e2e_fail "a temp file was left behind"
[ -d "$data/cache" ] && [ -d "$data/library" ] || e2e_fail "cache or library folder missing"
grep -q '"fpsCap": 30,' "$data/settings.json" || e2e_fail "settings.json does not hold the settings"

echo "PASS"
