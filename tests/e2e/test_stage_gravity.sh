#!/usr/bin/env bash
# A pet with gravity, placed high above a real window, falls onto that
# window's title bar, stands on it, and walks along it.
set -uo pipefail
binary=$1
source "$(dirname "$0")/stage_lib.sh"
e2e_begin

stage_seed tiny-robot
# The robot picks its next state at random: after idling it may wave instead
# of walking, the pointer near it makes it wave too, and at the end of a bar
# it may walk off and fall. Here it always walks after idling and turns at
# the bar's ends, so it walks on the bar within one idle spell and stays
# there. An asset id outside the catalog keeps the start-up pass from putting
# the catalog's definition back.
python3 - "$(stage_store)" <<'PY' || e2e_fail "could not make the robot walk after idling"
import json, sys
path = sys.argv[1]
doc = json.load(open(path))
source = doc["overlays"][0]["source"]
source["assetId"] = "e2e:walking-robot"
character = source["character"]
character["states"]["idle"]["next"] = "walk"
character["triggers"] = [t for t in character["triggers"] if t["on"] == "click"]
character["behaviors"] = [{"type": "random_walk", "params": {"hopChance": 0}}, {"type": "gravity"}]
json.dump(doc, open(path, "w"), indent=2)
PY
read -r _ _ w h < <(stage_box)

xmessage -geometry 600x200+400+500 -title walk-here "a window to walk on" >/dev/null 2>&1 &
for i in $(seq 1 50); do
  win=$(xdotool search --onlyvisible --name '^walk-here$' 2>/dev/null | head -n 1)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || e2e_fail "the window to walk on did not appear"
sleep 0.5
# The client area's position on the screen (xdotool's own geometry counts the
# frame twice for reparented windows).
X=$(xwininfo -id "$win" | awk '/Absolute upper-left X/ {print $4}')
Y=$(xwininfo -id "$win" | awk '/Absolute upper-left Y/ {print $4}')
top_extent=$(xprop -id "$win" _NET_FRAME_EXTENTS | sed -n 's/.*= [0-9]*, [0-9]*, \([0-9]*\),.*/\1/p')
read -r ax ay < <(stage_workarea_origin)
frame_top=$(( Y - ${top_extent:-0} - ${ay:-0} ))
echo "window client at $X,$Y; title bar top at stage y $frame_top"

# Centred over the window, near the top of the screen.
stage_place "$(python3 -c "print($X - ${ax:-0} + 300 - $w / 2)")" 10 true
KOBALUNE_DEBUG_MODE=play e2e_start "$binary"

landed=""
for i in $(seq 1 150); do
  read -r x y _ _ < <(stage_box)
  if python3 -c "import sys; sys.exit(0 if abs($y + $h - $frame_top) <= 3 else 1)"; then landed="$x $y"; break; fi
  sleep 0.1
done
[ -n "$landed" ] || e2e_fail "the pet did not land on the title bar (last stored y $y, height $h, bar at $frame_top)"
echo "landed at $landed"

# Screenshots a second apart differ where the pet is. A busy machine may
# hold a frame back, so a few pairs are tried.
changed=""
for i in 1 2 3 4 5; do
  read -r x y _ _ < <(stage_box)
  sx=$(python3 -c "print(int($x + ${ax:-0} - 20))"); sy=$(python3 -c "print(int($y + ${ay:-0} - 20))")
  stage_grab "$e2e_tmp/a.xwd"
  sleep 1
  stage_grab "$e2e_tmp/b.xwd"
  if stage_differs "$e2e_tmp/a.xwd" "$e2e_tmp/b.xwd" "$sx" "$sy" "$(python3 -c "print(int($w + 40))")" "$(python3 -c "print(int($h + 40))")"; then
    changed=1
    break
  fi
done
[ -n "$changed" ] || e2e_fail "nothing changed where the pet stands"

# It walks along the bar: a new x while still standing on it.
read -r x0 _ _ _ < <(stage_box)
walked=""
# Up to 20 s, whatever each look costs on a busy machine.
deadline=$((SECONDS + 20))
while [ "$SECONDS" -lt "$deadline" ]; do
  read -r x y _ _ < <(stage_box)
  if python3 -c "import sys; sys.exit(0 if abs($x - $x0) > 5 and abs($y + $h - $frame_top) <= 3 else 1)"; then walked=1; break; fi
  sleep 0.1
done
[ -n "$walked" ] || e2e_fail "the pet did not walk along the title bar"
echo "PASS"
