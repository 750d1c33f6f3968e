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
stage_drag "$cx" "$cy" 200 50
stage_wait_place "$x + 200" "$y + 50" "a drag by 200,50 from $x,$y"
echo "PASS"
