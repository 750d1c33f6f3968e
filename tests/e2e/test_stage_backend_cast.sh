#!/usr/bin/env bash
# In play mode the backend runs the characters of a stage it draws natively:
# a walking pet moves, its places reach overlays.json while it walks, and
# back in edit mode the page has it where the backend left it, standing.
set -uo pipefail
binary=$1
source "$(dirname "$0")/stage_lib.sh"
e2e_begin

stage_seed pimu
# Pimu walks after idling and never waves; it walks on the bottom of the
# work area. An asset id outside the catalog keeps the start-up pass from
# putting the catalog's definition back.
python3 - "$(stage_store)" <<'PY' || e2e_fail "could not make the pet walk after idling"
import json, sys
path = sys.argv[1]
doc = json.load(open(path))
source = doc["overlays"][0]["source"]
source["assetId"] = "e2e:walking-pimu"
character = source["character"]
character["states"]["idle"]["next"] = "walk"
character["states"]["idle"]["durationMs"] = 300
character["states"]["walk"]["durationMs"] = 60000
character["triggers"] = [t for t in character["triggers"] if t["on"] == "click"]
character["behaviors"] = [{"type": "random_walk", "params": {"hopChance": 0}}, {"type": "gravity"}]
json.dump(doc, open(path, "w"), indent=2)
PY
stage_place 300 2000 true
read -r ax ay < <(stage_workarea_origin)
stage_grab "$e2e_tmp/desktop.xwd"

KOBALUNE_DEBUG_MODE=edit e2e_start "$binary"
e2e_appears "$e2e_tmp/stderr" "stage stage-" 20 || e2e_fail "no stage window"
sleep 2
read -r x0 y0 w h < <(stage_box)
echo "in edit mode at $x0,$y0 (${w}x$h)"

stage_shortcut_to_play
e2e_appears "$e2e_tmp/stderr" "the backend runs its 1 character(s)" 15 \
  || e2e_fail "the backend did not take the characters in play mode: $(grep -F 'drawn by the page' "$e2e_tmp/stderr" | head -n 3)"

# The walk reaches the store while it goes on (at most a second apart, then saved).
moved=""
deadline=$((SECONDS + 20))
while [ "$SECONDS" -lt "$deadline" ]; do
  read -r x y _ _ < <(stage_box)
  if python3 -c "import sys; sys.exit(0 if abs($x - $x0) > 30 else 1)"; then moved="$x $y"; break; fi
  sleep 0.3
done
[ -n "$moved" ] || e2e_fail "the stored place did not change while the pet walked (still $x,$y)"
echo "walked to $moved"
read -r x1 _ _ _ < <(stage_box)
sleep 2.5
read -r x2 _ _ _ < <(stage_box)
python3 -c "import sys; sys.exit(0 if $x2 != $x1 else 1)" || e2e_fail "the store stopped following the walk ($x1 then $x2)"

# The pet is drawn where the store has it (give or take a second of walking at 70 px/s).
stage_grab "$e2e_tmp/play.xwd"
read -r x y _ _ < <(stage_box)
convert "xwd:$e2e_tmp/play.xwd" "$e2e_tmp/play.png" 2>/dev/null
sx=$(python3 -c "print(int($x + ${ax:-0} - 80))"); sy=$(python3 -c "print(int($y + ${ay:-0}))")
stage_differs "$e2e_tmp/desktop.xwd" "$e2e_tmp/play.xwd" "$sx" "$sy" "$(python3 -c "print(int($w + 160))")" "$h" \
  || e2e_fail "nothing is drawn near the stored place $x,$y in play mode"

# Back to edit mode: the page takes the characters back where the backend
# has them (its record, written before the page hears of it) and runs them
# on from there; pets walk in edit mode too.
xdotool key ctrl+alt+l
e2e_appears "$e2e_tmp/stderr" "its page runs its characters again" 10 || e2e_fail "the page did not get its characters back"
t0=$(date +%s.%N)
read -r ex ey < <(sed -n 's/.*: [^ ]* handed back at \([-0-9.]*\),\([-0-9.]*\)$/\1 \2/p' "$e2e_tmp/stderr" | tail -n 1)
[ -n "$ex" ] || e2e_fail "the log does not say where the pet was handed back"
echo "handed back at $ex,$ey"
python3 -c "import sys; sys.exit(0 if abs($ex - $x0) > 30 else 1)" || e2e_fail "the pet was handed back where it started ($ex, started at $x0)"
sleep 0.5
stage_grab "$e2e_tmp/edit.xwd"
convert "xwd:$e2e_tmp/edit.xwd" "$e2e_tmp/edit.png" 2>/dev/null
cx=$(python3 -c "print(int($ex + ${ax:-0} - 60))"); cy=$(python3 -c "print(int($ey + ${ay:-0}))")
stage_differs "$e2e_tmp/desktop.xwd" "$e2e_tmp/edit.xwd" "$cx" "$cy" "$(python3 -c "print(int($w + 120))")" "$h" \
  || e2e_fail "nothing is drawn at the handed-back place $ex,$ey in edit mode"
# The page goes on from there: never back to where it had the pet before play mode.
# The store follows the page at most a second late, once its saver wrote it;
# the pet walks at 70 px/s.
sleep 1.5
for i in $(seq 1 6); do
  read -r fx _ _ _ < <(stage_box)
  t=$(date +%s.%N)
  python3 -c "import sys; sys.exit(0 if abs($fx - $ex) <= 70 * ($t - $t0 + 1) + 60 else 1)" \
    || e2e_fail "the page did not go on from the handed-back place ($ex, then $fx after $(python3 -c "print(round($t - $t0, 1))") s)"
  sleep 0.3
done

echo "PASS"
