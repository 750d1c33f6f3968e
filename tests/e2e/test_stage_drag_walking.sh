#!/usr/bin/env bash
# In edit mode a walking pet, drawn natively, is picked up where it is drawn
# after the pointer has been away from the stage for a while (its box waits
# off the pointer's way meanwhile and comes to the pet when the pointer
# does): a drag carries it.
set -uo pipefail
binary=$1
source "$(dirname "$0")/stage_lib.sh"
e2e_begin

stage_seed waddle-duck
stage_place 300 300 true
read -r ax ay < <(stage_workarea_origin)
ax=${ax:-0}; ay=${ay:-0}
xdotool mousemove 5 5
stage_grab "$e2e_tmp/desktop.xwd"
# The backend logs each click-through switch of the stage.
KOBALUNE_DEBUG_LOG= KOBALUNE_DEBUG_MODE=edit e2e_start "$binary"
e2e_wait_for "$e2e_tmp/stderr" "[stage] ready stage-0-" 30
grep -q "characters are drawn natively" "$e2e_tmp/stderr" || e2e_fail "the characters are not drawn natively here"

# Where the pet is drawn now (its stored place may be a step behind): the
# middle of what differs from the desktop on the lower half of the screen,
# where it walks. Prints "x y".
pet_drawn_at() {
  stage_grab "$e2e_tmp/walking.xwd"
  python3 - "$e2e_tmp/desktop.xwd" "$e2e_tmp/walking.xwd" <<'PY'
import sys
from xwd import load
width, height, bpl, before = load(sys.argv[1])
after = load(sys.argv[2])[3]
xs, ys = [], []
for row in range(height // 2, height, 3):
    a, b = before[row * bpl: row * bpl + width * 4], after[row * bpl: row * bpl + width * 4]
    if a == b:
        continue
    for col in range(0, width, 3):
        if a[col * 4: col * 4 + 3] != b[col * 4: col * 4 + 3]:
            xs.append(col)
            ys.append(row)
if not xs:
    sys.exit("the pet is not drawn")
print((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
PY
}

# Points at the pet, presses, and carries it 600 px along the floor, away
# from the nearer side. A held pet stands still and goes with the pointer:
# with the button still down it is drawn where the pointer is, give or take
# where on it the press caught it. One left behind walks at 80 px a second
# at most, and would need the whole drag and more to get there.
# Fails otherwise.
carry_pet() {
  local cx cy dx clickable step nx
  read -r cx cy < <(pet_drawn_at) || return 1
  [ -n "${cy:-}" ] || return 1
  clickable=$(grep -c ": ignore_cursor_events=false" "$e2e_tmp/stderr")
  xdotool mousemove "$((cx - 30))" "$cy"
  xdotool mousemove "$cx" "$cy"
  for _ in $(seq 1 100); do
    [ "$(grep -c ": ignore_cursor_events=false" "$e2e_tmp/stderr")" -gt "$clickable" ] && break
    sleep 0.1
  done
  sleep 0.3
  dx=600
  [ "$cx" -gt 800 ] && dx=-600
  xdotool mousedown 1
  for step in $(seq 1 10); do
    xdotool mousemove "$((cx + step * dx / 10))" "$cy"
    sleep 0.03
  done
  # The drawing follows the drag a moment later on a busy machine (seconds
  # with five of these tests at once, the build before this test as well).
  local look
  for look in 1 2 3 4; do
    sleep 1
    read -r nx _ < <(pet_drawn_at)
    if [ -n "${nx:-}" ] && [ "$(( nx - cx - dx ))" -le 100 ] && [ "$(( cx + dx - nx ))" -le 100 ]; then
      xdotool mouseup 1
      return 0
    fi
  done
  xdotool mouseup 1
  echo "pressed at $cx, the pet drawn at ${nx:-nowhere} with the pointer at $((cx + dx))" >&2
  return 1
}

# It falls to the bottom and walks; the pointer stays away.
sleep 6
# On a busy machine the pet may walk out from under the pointer between the
# screenshot and the press: one more try, as a user would.
carry_pet || { xdotool mousemove 5 5; sleep 3; carry_pet; } || e2e_fail "the pet was not picked up where it was drawn"
echo "PASS"
