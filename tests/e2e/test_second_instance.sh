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

# The same link again at once is a repeat and is dropped. A repeat is the
# same link arriving within two seconds; on a loaded machine a second start
# alone can take longer than that, and then the link is rightly handled
# again. So a second handling is a fault only when the running copy logged
# both within two seconds; otherwise the pair is tried with another link.
millis() { awk -F'[][ :.]' '{ print (($3 * 60 + $4) * 60 + $5) * 1000 + $6 }'; }
judged=""
for slug in pimu snow-globe surprise-gift; do
  "$binary" "kobalune://add/$slug" >/dev/null 2>&1 || e2e_fail "the second start with $slug failed"
  e2e_wait_for "$e2e_tmp/stderr" "deep link add/$slug" 10
  "$binary" "kobalune://add/$slug" >/dev/null 2>&1 || e2e_fail "the repeated second start failed"
  sleep 1
  times=$(grep -F "deep link add/$slug" "$e2e_tmp/stderr" | millis)
  [ "$(wc -l <<<"$times")" -eq 1 ] && { judged=yes; break; }
  gap=$(( $(tail -n 1 <<<"$times") - $(head -n 1 <<<"$times") ))
  [ "$gap" -ge 2000 ] || e2e_fail "a repeat $gap ms after the first was handled again"
  echo "the repeat of $slug came $gap ms later, past the two seconds; trying again"
done
[ -n "$judged" ] || e2e_fail "no repeat reached the running copy within two seconds in three tries"

# Without a link: the library window comes forward; the program goes on.
"$binary" >/dev/null 2>&1 || e2e_fail "a second start without a link failed"
sleep 1
kill -0 "$e2e_app_pid" 2>/dev/null || e2e_fail "the running copy ended after a plain second start"
echo "PASS"
