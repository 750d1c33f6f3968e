#!/usr/bin/env bash
# A web process that dies (kill -9, as a crash would) leaves no frozen
# window: the program logs the window and the reason, the stage's page comes
# back and its character walks again, and the library's page comes back at
# the view it showed and answers a click. Where GL runs on the CPU (here)
# the library's view draws without compositing: its web process runs no
# compositor and no software GL threads. Prints how long each window took
# to come back. A page whose process keeps dying is given up on after its
# third end within a minute, logged once.
set -uo pipefail
binary=$1
source "$(dirname "$0")/stage_lib.sh"
e2e_begin
log="$e2e_tmp/stderr"

# A walking character, placed by a first run that quits. The second run
# starts with only the stage, so the one web process it has is the stage's.
stage_seed_walker
data="$XDG_DATA_HOME/app.kobalune.desktop"

# Whether the work area changes within 2 s: something on it moves.
read -r wx wy ww wh < <(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | awk '{print $1, $2, $3, $4}')
moves() {
  stage_grab "$e2e_tmp/a.xwd"
  sleep 2
  stage_grab "$e2e_tmp/b.xwd"
  stage_differs "$e2e_tmp/a.xwd" "$e2e_tmp/b.xwd" "$wx" "$wy" "$ww" "$wh"
}

# The debug log tells when the frames' bakes are over.
KOBALUNE_DEBUG_LOG=1 e2e_start "$binary"
e2e_wait_for "$log" "[stage] ready stage-0-" 30
stage=$(grep -o 'ready stage-0-[a-z]*' "$log" | head -n 1 | cut -d' ' -f2)
sleep 1
moves || e2e_fail "the character does not move before anything was killed"

# --- the stage
# While a character's frames are baked, the baking view has a web process of
# its own; once they are baked, only the stage's is left.
stage_wait_lone_web_process "$log"
killed_at=$(now)
echo "killing the stage's web process $stage_pid at $(date +%T.%3N)"
kill -9 "$stage_pid"
e2e_wait_for "$log" "web process of $stage crashed; reloading its page" 20
wait_count "$log" "[stage] ready $stage" 2 30
echo "stage came back in $(seconds_since "$killed_at") s (kill -9 to the page's ready line)"
moves || e2e_fail "the character does not move again after its web process was killed"
new_stage_pid=$(stage_web_processes | head -n 1)
[ -n "$new_stage_pid" ] && [ "$new_stage_pid" != "$stage_pid" ] || e2e_fail "no new web process for the stage"

# --- the library, opened by a second start
stage_web_processes >"$e2e_tmp/before-library"
echo "$new_stage_pid" >>"$e2e_tmp/before-library"
"$binary" >/dev/null 2>&1 || e2e_fail "the second start failed"
e2e_wait_for "$log" "library window created" 20
wait_count "$log" "[library] state" 1 30
e2e_wait_for "$log" "page views draw without compositing (GL runs on the CPU here)" 1
# The library's is the web process that came with its window; a baking view
# started meanwhile (a character taking up a state not baked yet) has one
# too, for a while.
for _ in $(seq 1 60); do
  library_pid=$(stage_web_processes | grep -vxF -f "$e2e_tmp/before-library")
  [ "$(echo "$library_pid" | grep -c .)" -le 1 ] && break
  sleep 1
done
[ -n "$library_pid" ] || e2e_fail "no web process for the library"
[ "$(echo "$library_pid" | grep -c .)" -eq 1 ] || e2e_fail "more than one new web process with the library open after 60 s: $(echo "$library_pid" | tr '\n' ' ')"
threads=$(cat /proc/"$library_pid"/task/*/comm 2>/dev/null)
if echo "$threads" | grep -qiE 'llvmpipe|compositor|SkiaGPU'; then
  e2e_fail "the library's web process composites with software GL: $(echo "$threads" | sort -u | tr '\n' ' ')"
fi
window=$(e2e_find_window '^Kobalune$') || e2e_fail "no library window"
shot() { import -window "$window" "$e2e_tmp/$1.png"; }
# Pixels that differ (by more than noise) between two shots of the library
# window, in the head of its main column: the view's title, above anything
# that animates (Home's banners, the previews).
head_of() { convert "$e2e_tmp/$1.png" -crop 500x130+260+80 +repage "$e2e_tmp/$1.head.png"; }
changed() {
  head_of "$1"; head_of "$2"
  compare -metric AE -fuzz 8% "$e2e_tmp/$1.head.png" "$e2e_tmp/$2.head.png" null: 2>&1 | cut -d' ' -f1
}
click_at() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
# Shoots the window as NAME until it shows another view than shot BASE
# ("other") or the same ("same"), within 30 s (a
# loaded machine paints late); the last shot stays: settle NAME BASE other|same
settle() {
  local i n
  for i in $(seq 1 "${settle_seconds:-30}"); do
    sleep 1
    shot "$1"
    n=$(changed "$2" "$1")
    if [ "$3" = other ] && [ "$n" -gt 1500 ]; then sleep 1; shot "$1"; return 0; fi
    if [ "$3" = same ] && [ "$n" -lt 300 ]; then return 0; fi
  done
  return 1
}
# The sidebar's items, from the window's top left corner.
categories=(100 261)
home=(93 94)
sleep 1
shot home
click_at "${categories[@]}"
settle categories home other || e2e_fail "a click on Categories changed nothing"

killed_at=$(now)
echo "killing the library's web process $library_pid at $(date +%T.%3N)"
kill -9 "$library_pid"
e2e_wait_for "$log" "web process of library crashed; reloading its page" 20
wait_count "$log" "[library] state" 2 30
echo "library came back in $(seconds_since "$killed_at") s (kill -9 to the page's first state)"
# Back at the same view: little differs from before the kill.
settle back categories same || e2e_fail "the library did not come back at Categories ($(changed categories back) pixels differ)"
cp "$e2e_tmp/back.png" "$(dirname "$binary")/web-process-recovery.png" 2>/dev/null || true
click_at "${home[@]}"
# A click while the new page still lays itself out on a busy machine can
# miss, as it would for a person, who clicks again: Home twice is Home.
settle_seconds=20 settle home-again back other || { click_at "${home[@]}"; settle_seconds=40 settle home-again back other; } \
  || e2e_fail "the library does not answer a click after its web process was killed"

# Every end was logged, once each, and nothing gave up.
[ "$(count_of "$log" "web process of ")" -eq 2 ] || e2e_fail "expected 2 web process ends in the log, got $(count_of "$log" "web process of ")"
grep -qF "is not reloaded" "$log" && e2e_fail "a page was not reloaded"

# --- a page that keeps dying: the library's process killed again as soon as
# each reloaded page is up. The third end within a minute is the last
# reload's end (the first kill above may have fallen out of the minute on a
# slow machine, so a fourth may be needed); it is logged once, and the page
# is left alone from then on. A process is killed only once its page is up:
# one that dies before it has told WebKit its process id takes the whole
# program with it (WebKit's own "readPIDFromPeer" error), which no handler
# can catch.
given_up="library: its web process ended 3 times within 60 s; its page is not reloaded again"
library_ends=1
while [ "$(count_of "$log" "$given_up")" -eq 0 ]; do
  [ "$library_ends" -lt 4 ] || e2e_fail "the library's page was still reloaded after $library_ends ends"
  wait_count "$log" "[library] state" "$((library_ends + 1))" 30
  # A baking view's web process may run beside the library's for a while
  # (a character took up a state not baked yet): the library's is the one
  # left once the baking is done.
  pid=""
  for _ in $(seq 1 300); do
    others=$(stage_web_processes | grep -vx "$new_stage_pid")
    if [ "$(grep -c . <<<"$others")" -eq 1 ]; then pid=$others; break; fi
    sleep 0.1
  done
  [ -n "$pid" ] || e2e_fail "no new web process for the library after $library_ends ends"
  kill -9 "$pid"
  library_ends=$((library_ends + 1))
  wait_count "$log" "web process of library crashed" "$library_ends" 20
done
echo "the library's page was given up on after $library_ends ends"
sleep 3
[ "$(count_of "$log" "$given_up")" -eq 1 ] || e2e_fail "the give-up was logged $(count_of "$log" "$given_up") times"
[ "$(count_of "$log" "web process of library crashed; reloading its page")" -eq $((library_ends - 1)) ] \
  || e2e_fail "the library's page was reloaded after it was given up on"
# A character that takes up a state not baked yet starts the baking view's
# web process for a while; a library page loaded again would keep one.
others=""
for _ in $(seq 1 600); do
  others=$(stage_web_processes | grep -vx "$new_stage_pid")
  [ -z "$others" ] && break
  sleep 0.1
done
[ -z "$others" ] || e2e_fail "a web process for the library came again after it was given up on: $(tr '\n' ' ' <<<"$others")"
# The rest of the program goes on: the character still walks.
moves || e2e_fail "the character stopped when the library was given up on"

kill -TERM "$e2e_app_pid"
e2e_wait_exit 20
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
echo "PASS"
