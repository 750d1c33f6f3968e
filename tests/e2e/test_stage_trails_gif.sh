#!/usr/bin/env bash
# An imported animated GIF plays on the desktop, drawn as the program chooses
# on this machine, and leaves nothing of its earlier frames: each of its four
# frames shows one square at its own place on a see-through ground, so after
# it has looped for a while and is paused, exactly one of the four places
# shows a square, and the desktop around the picture is as it was before.
# Frames piling up would show all four.
set -uo pipefail
binary=$1
probe="$(dirname "$2")/command_probe"
source "$(dirname "$0")/stage_lib.sh"
e2e_begin
[ -x "$probe" ] || e2e_fail "no probe at $probe"

data="$XDG_DATA_HOME/app.kobalune.desktop"
gif="$e2e_tmp/steps.gif"
# 240 x 120, a 40 px red square 20 px from the top at x = 20, 75, 130 and
# 185, 0.15 s each; each frame replaces the last.
frames=()
for left in 20 75 130 185; do
  frames+=("(" -size 240x120 xc:none -fill '#e0102a' -draw "rectangle $left,40 $((left + 39)),79" ")")
done
convert -delay 15 -dispose Background "${frames[@]}" -loop 0 "$gif" || e2e_fail "could not make the GIF"

script="$e2e_tmp/script.jsonl"
cat >"$script" <<JSON
{"cmd": "import_local_file", "args": {"path": "$gif", "name": "Steps"}, "as": "asset"}
{"cmd": "add_overlay", "args": {"input": {"source": {"assetId": "local:{{asset.id}}", "slug": "{{asset.id}}", "name": "{{asset.name}}", "assetType": "{{asset.assetType}}", "origin": "local", "character": {"states": {"idle": {"animation": {"type": "image", "src": "{{asset.path}}"}}}}, "width": "{{asset.width}}", "height": "{{asset.height}}"}}}, "as": "gif"}
{"wait_for_file": "$e2e_tmp/go-pause"}
{"cmd": "update_overlay", "args": {"id": "{{gif.id}}", "patch": {"paused": true}}}
{"wait_for_file": "$e2e_tmp/go-end"}
JSON

stage_grab "$e2e_tmp/desktop.xwd"
KOBALUNE_DEBUG_MODE=play KOBALUNE_PROBE_SCRIPT="$script" e2e_start "$probe"
e2e_wait_for "$e2e_tmp/stderr" "probe: add_overlay " 30
grep -q "probe: add_overlay ok" "$e2e_tmp/stderr" || e2e_fail "adding the GIF failed: $(grep 'probe: add_overlay' "$e2e_tmp/stderr")"
e2e_wait_for "$e2e_tmp/stderr" "[stage] ready stage-0-" 30
# The probe drives the program through its library window, which goes out of
# the way.
for _ in $(seq 1 50); do
  library=$(xdotool search --onlyvisible --name '^Kobalune$' 2>/dev/null | head -n 1)
  [ -n "$library" ] && break
  sleep 0.1
done
[ -n "$library" ] || e2e_fail "no library window"
xdotool windowminimize "$library"
# About 13 loops of the four frames.
sleep 8
touch "$e2e_tmp/go-pause"
e2e_wait_for "$e2e_tmp/stderr" "probe: update_overlay ok" 20
# The pause reaches the stage with its next update.
sleep 2
stage_grab "$e2e_tmp/paused.xwd"
[ -n "${TRAILS_SHOT:-}" ] && convert "xwd:$e2e_tmp/paused.xwd" "$TRAILS_SHOT"
touch "$e2e_tmp/go-end"

read -r x y w h < <(stage_box)
[ -n "${h:-}" ] || e2e_fail "overlays.json holds no GIF"
read -r ax ay < <(stage_workarea_origin)
ax=${ax:-0}; ay=${ay:-0}
box="$(python3 -c "print(int($ax + $x - 2), int($ay + $y - 2), int($ax + $x + $w + 2), int($ay + $y + $h + 2))")"
stage_same_outside "$e2e_tmp/desktop.xwd" "$e2e_tmp/paused.xwd" "$box" || e2e_fail "the desktop around the GIF shows what it drew before"

# Which of the four places show a square: the middle of each, as drawn at
# the overlay's size.
python3 - "$e2e_tmp/desktop.xwd" "$e2e_tmp/paused.xwd" "$((ax))" "$((ay))" "$x" "$y" "$w" "$h" <<'PY' || e2e_fail "the GIF's frames pile up"
import sys
from xwd import load
_, _, bpl, before = load(sys.argv[1])
after = load(sys.argv[2])[3]
ax, ay = int(sys.argv[3]), int(sys.argv[4])
x, y, w, h = (float(v) for v in sys.argv[5:9])
sx, sy = w / 240, h / 120
lit = []
for n, left in enumerate((20, 75, 130, 185)):
    px, py = int(ax + x + (left + 20) * sx), int(ay + y + 60 * sy)
    at = py * bpl + px * 4
    b, g, r = after[at], after[at + 1], after[at + 2]
    if before[at:at + 3] != after[at:at + 3] and r > 150 and g < 90 and b < 90:
        lit.append(n + 1)
if len(lit) != 1:
    sys.exit(f"squares shown at places {lit} of 1 to 4; one frame shows one")
print(f"the paused GIF shows frame {lit[0]} alone")
PY
echo "PASS"
