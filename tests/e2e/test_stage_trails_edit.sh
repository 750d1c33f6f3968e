#!/usr/bin/env bash
# A character dragged and then made larger by a corner in edit mode, and the
# mode switched to play: once the mode toast has ended, the desktop away
# from where the character now stands is exactly as it was before it came.
# No frame of the drag or of the resize, no handle and no toast is left.
set -uo pipefail
binary=$1
source "$(dirname "$0")/stage_lib.sh"
e2e_begin

stage_seed tiny-robot
stage_place 300 300 false
read -r x y w h < <(stage_box)
read -r ax ay < <(stage_workarea_origin)
ax=${ax:-0}; ay=${ay:-0}
stage_grab "$e2e_tmp/desktop.xwd"
KOBALUNE_DEBUG_MODE=edit e2e_start "$binary"
e2e_wait_for "$e2e_tmp/stderr" "[stage] ready stage-0-" 30
sleep 5

# A drag by 200,50 from the middle.
cx=$(python3 -c "print(int($ax + $x + $w / 2))")
cy=$(python3 -c "print(int($ay + $y + $h / 2))")
xdotool mousemove "$cx" "$cy"
sleep 0.5   # the cursor thread makes the stage clickable under the pointer
stage_drag "$cx" "$cy" 200 50
stage_wait_place "$x + 200" "$y + 50" "a drag by 200,50 from $x,$y"

# The bottom right handle, shown while the pointer is over the character,
# pulled 80 px down and right.
read -r x y w h < <(stage_box)
hx=$(python3 -c "print(int($ax + $x + $w + 6))")
hy=$(python3 -c "print(int($ay + $y + $h + 6))")
xdotool mousemove "$((hx - 20))" "$((hy - 20))"
sleep 0.5
xdotool mousemove "$hx" "$hy"
sleep 0.5
stage_drag "$hx" "$hy" 80 80
grown=""
for i in $(seq 1 50); do
  read -r nx ny nw nh < <(stage_box)
  if python3 -c "import sys; sys.exit(0 if $nw > $w + 40 else 1)"; then grown=1; break; fi
  sleep 0.1
done
[ -n "$grown" ] || e2e_fail "overlays.json has a width of $nw after a resize by 80 from $w"

# Play mode, by the shortcut (pressed again when a press went missing on a
# busy machine, as test_stage_toast.sh does).
xdotool mousemove 5 5
stage_shortcut_to_play
# The toast shows for 1.5 s and fades out in 0.32 s.
sleep 4
stage_grab "$e2e_tmp/played.xwd"
[ -n "${TRAILS_SHOT:-}" ] && convert "xwd:$e2e_tmp/played.xwd" "$TRAILS_SHOT"
read -r x y w h < <(stage_box)
# The character's own box, with room for the motion of its idle picture.
box="$(python3 -c "print(int($ax + $x - 24), int($ay + $y - 24), int($ax + $x + $w + 24), int($ay + $y + $h + 24))")"
stage_same_outside "$e2e_tmp/desktop.xwd" "$e2e_tmp/played.xwd" "$box" || e2e_fail "the desktop shows what the drag, the resize or the toast left behind"
stage_differs "$e2e_tmp/desktop.xwd" "$e2e_tmp/played.xwd" $(python3 -c "print(int($ax + $x), int($ay + $y), int($w), int($h))") || e2e_fail "the character is not drawn where it stands"
echo "PASS"
