#!/usr/bin/env bash
# On a desktop without a compositing manager, the stage window covers only
# what it draws: a window under it stays visible away from the characters,
# and a click there reaches that window. A compositor that starts later makes
# the window whole (and transparent) again; when it stops, the cut is back.
set -uo pipefail
binary=$1
source "$(dirname "$0")/stage_lib.sh"
export DESKTOP_COMPOSITOR=none
e2e_begin

stage_seed tiny-robot,sleepy-cat
# Both stand still at the bottom left, clear of the window, in play mode
# from the start (a mode change would show the toast at the top).
python3 - "$(stage_store)" <<'PY' || e2e_fail "could not place the overlays"
import json, sys
doc = json.load(open(sys.argv[1]))
doc["mode"] = "play"
for i, o in enumerate(doc["overlays"]):
    o["x"], o["y"], o["petMode"] = 40 + 260 * i, 700, False
json.dump(doc, open(sys.argv[1], "w"), indent=2)
PY

# A coloured desktop, so that whatever the stage covers shows.
xsetroot -solid '#4f7aa8'
xmessage -geometry 500x200+700+200 -title under-stage -buttons reached:7 "a window under the stage" >/dev/null 2>&1 &
message=$!
win=""
for i in $(seq 1 50); do
  win=$(xdotool search --onlyvisible --name '^under-stage$' 2>/dev/null | head -n 1)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || e2e_fail "the window under the stage did not appear"
sleep 0.5
stage_grab "$e2e_tmp/desktop.xwd"

e2e_start "$binary"
e2e_wait_for "$e2e_tmp/stderr" "no compositing manager runs: stage windows cover only what they draw" 30
# The characters are drawn.
drawn=""
for i in $(seq 1 60); do
  sleep 0.5
  stage_grab "$e2e_tmp/stage.xwd"
  if stage_differs "$e2e_tmp/desktop.xwd" "$e2e_tmp/stage.xwd" 0 680 600 320; then drawn=1; break; fi
done
[ -n "$drawn" ] || e2e_fail "the characters are not on the screen"
sleep 1
stage_grab "$e2e_tmp/stage.xwd"
[ -n "${NO_COMPOSITOR_SHOT:-}" ] && convert "xwd:$e2e_tmp/stage.xwd" "$NO_COMPOSITOR_SHOT"

# Above the characters (the bubbles' room) and to their right, everything is
# as it was, the window under the stage included (but for the window's top
# left pixel, which its shape always keeps).
stage_differs "$e2e_tmp/desktop.xwd" "$e2e_tmp/stage.xwd" 0 1 1600 559 && e2e_fail "the stage covers the desktop above the characters"
stage_differs "$e2e_tmp/desktop.xwd" "$e2e_tmp/stage.xwd" 640 560 960 440 && e2e_fail "the stage covers the desktop beside the characters"

# The extents of the window's bounding shape, "width height"; the whole
# window when it has none.
stage_info=$(xwininfo -name "Kobalune Stage") || e2e_fail "no window named Kobalune Stage"
stage_win=$(awk '/Window id:/ {print $4}' <<<"$stage_info")
shape_extents() {
  local info
  info=$(xwininfo -shape -id "$stage_win")
  if grep -q "No window shape defined" <<<"$info"; then
    awk '/^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print w, h}' <<<"$info"
  else
    sed -n 's/.*Window shape extents: *\([0-9]*\)x\([0-9]*\)+.*/\1 \2/p' <<<"$info"
  fi
}
read -r cut_w cut_h < <(shape_extents)
[ "${cut_w:-1600}" -lt 1000 ] || e2e_fail "the stage window is not cut to its characters (bounding shape ${cut_w}x${cut_h})"

# A click on the window's button reaches it: xmessage ends with its code.
X=$(xwininfo -id "$win" | awk '/Absolute upper-left X/ {print $4}')
Y=$(xwininfo -id "$win" | awk '/Absolute upper-left Y/ {print $4}')
read -r bx by bw bh < <(xwininfo -id "$win" -tree | awk '/reached/ {print}' | head -n 1 | sed -n 's/.* \([0-9]*\)x\([0-9]*\)+\([0-9]*\)+\([0-9]*\) .*/\3 \4 \1 \2/p')
if [ -z "${bx:-}" ]; then bx=10; by=170; bw=60; bh=20; fi
xdotool mousemove $((X + bx + bw / 2)) $((Y + by + bh / 2)) click 1
code=""
for i in $(seq 1 50); do
  if ! kill -0 "$message" 2>/dev/null; then wait "$message"; code=$?; break; fi
  sleep 0.1
done
[ "$code" = 7 ] || e2e_fail "the click did not reach the window under the stage (xmessage code '${code}')"

# A compositor starts: the window is whole again, and transparent.
xcompmgr >/dev/null 2>&1 &
compositor=$!
desktop_adopt "$compositor"
e2e_wait_for "$e2e_tmp/stderr" "a compositing manager started: stage windows are transparent" 20
sleep 1
read -r whole_w whole_h < <(shape_extents)
[ "${whole_w:-0}" -ge 1600 ] || e2e_fail "with a compositor the stage window stays cut (bounding shape ${whole_w}x${whole_h})"
# It stops: the cut is back.
kill "$compositor"
e2e_wait_for "$e2e_tmp/stderr" "the compositing manager stopped: stage windows cover only what they draw" 20
sleep 1
read -r cut_w cut_h < <(shape_extents)
[ "${cut_w:-1600}" -lt 1000 ] || e2e_fail "after the compositor stopped the stage window is not cut again (bounding shape ${cut_w}x${cut_h})"
echo "PASS"
