#!/usr/bin/env bash
# In edit mode an xdotool drag moves a character, and overlays.json gets the
# new position.
set -uo pipefail
binary=$1
source "$(dirname "$0")/stage_lib.sh"
e2e_begin

stage_seed tiny-robot
stage_place 300 300 false
read -r x y w h < <(stage_box)
read -r ax ay < <(stage_workarea_origin)
# The backend logs each click-through switch of the stage.
KOBALUNE_DEBUG_LOG= KOBALUNE_DEBUG_MODE=edit e2e_start "$binary"
e2e_wait_for "$e2e_tmp/stderr" "[stage] ready stage-0-" 30

cx=$(python3 -c "print(int(${ax:-0} + $x + $w / 2))")
cy=$(python3 -c "print(int(${ay:-0} + $y + $h / 2))")
xdotool mousemove "$cx" "$cy"
# The cursor thread makes the stage clickable under the pointer.
e2e_wait_for "$e2e_tmp/stderr" ": ignore_cursor_events=false" 10
xdotool mousedown 1
for step in $(seq 1 10); do
  xdotool mousemove "$((cx + step * 20))" "$((cy + step * 5))"
  sleep 0.03
done
xdotool mouseup 1

moved=""
for i in $(seq 1 50); do
  read -r nx ny _ _ < <(stage_box)
  if python3 -c "import sys; sys.exit(0 if abs($nx - ($x + 200)) <= 3 and abs($ny - ($y + 50)) <= 3 else 1)"; then moved=1; break; fi
  sleep 0.1
done
[ -n "$moved" ] || e2e_fail "overlays.json has $nx,$ny after a drag by 200,50 from $x,$y"
echo "PASS"
