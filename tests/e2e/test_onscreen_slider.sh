#!/usr/bin/env bash
# The on-screen view on the real program, driven with the mouse: with Pimu
# on the desktop, the user opens "On screen" from the sidebar and drags
# Pimu's size slider to the right. overlays.json then holds the new size,
# and the desktop shows Pimu bigger (screenshots before and after). The
# page is only asked where its sidebar item and slider are; the clicks and
# the drag are the pointer's.
set -uo pipefail
binary=$1
probe="$(dirname "$2")/command_probe"
source "$(dirname "$0")/lib.sh"
e2e_begin
[ -x "$probe" ] || e2e_fail "no probe at $probe"
log="$e2e_tmp/stderr"
data="$XDG_DATA_HOME/app.kobalune.desktop"
store="$data/overlays.json"
printf '{\n  "apiBaseUrl": "http://127.0.0.1:9",\n  "locale": "en",\n  "onboardingDone": true\n}' >"$data/settings.json"

# Where an element of the page is, in the page's pixels: prints "x y width height".
rect_of() {
  e2e_wait_for "$log" "probe: page $1 " 40
  local line
  line=$(grep -F "probe: page $1 " "$log" | tail -n 1)
  case "$line" in
    *"probe: page $1 ok "*) python3 -c 'import json, sys; r = json.loads(sys.argv[1]); print(*(round(r[k]) for k in ("x", "y", "width", "height")))' "${line#*"probe: page $1 ok "}" ;;
    *) e2e_fail "the page step $1 failed: $line" ;;
  esac
}

# The page steps: each waits for an element and logs its box.
python3 - "$e2e_tmp/script.jsonl" <<'PY'
import json, sys
find = {
    "nav": "[...document.querySelectorAll('.nav-item')].find((b) => b.textContent.startsWith('On screen'))",
    "slider": "document.querySelector('.ov-row input[name=size]')",
}
with open(sys.argv[1], "w") as out:
    for label, element in find.items():
        body = ("let e = null; for (let i = 0; i < 150 && !(e = " + element + "); i++) await new Promise((r) => setTimeout(r, 100));"
                " const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };")
        out.write(json.dumps({"page": body, "label": label}) + "\n")
PY

KOBALUNE_DEBUG_ADD=pimu KOBALUNE_PROBE_SCRIPT="$e2e_tmp/script.jsonl" e2e_start "$probe"
e2e_wait_for "$log" "overlay added: pimu (" 20
e2e_wait_for "$log" "[stage] ready stage-0-" 30
e2e_wait_for "$log" "[library] state 0.1.0 locale=en" 30
e2e_wait_for_window
library_id=$(e2e_find_window '^Kobalune$') || e2e_fail "no window titled Kobalune"
# The page's origin on the screen: the window's own upper-left corner, inside its frame.
read -r lib_X lib_Y lib_WIDTH lib_HEIGHT < <(xwininfo -id "$library_id" | awk -F: '/Absolute upper-left X/ {x = $2} /Absolute upper-left Y/ {y = $2} /Width/ {w = $2} /Height/ {h = $2} END {print x + 0, y + 0, w + 0, h + 0}')

for _ in $(seq 1 30); do
  [ -f "$store" ] && grep -q '"slug": "pimu"' "$store" && break
  sleep 0.2
done
read -r bx by bw bh < <(e2e_overlay_box "$store" pimu int) || e2e_fail "no box for pimu"
size_of() { python3 -c 'import json, sys; print(round(next(o["size"] for o in json.load(open(sys.argv[1]))["overlays"] if o["source"]["slug"] == "pimu")))' "$store"; }
[ "$(size_of)" = "180" ] || e2e_fail "pimu starts at size $(size_of), not 180"
sleep 1
import -window root "$e2e_tmp/before.png" || e2e_fail "no screenshot before the drag"

# The sidebar's "On screen".
box=$(rect_of nav) || exit 1
read -r nx ny nw nh <<<"$box"
e2e_focus_library
xdotool mousemove --sync $((lib_X + nx + nw / 2)) $((lib_Y + ny + nh / 2))
sleep 0.2
xdotool click 1

# Pimu's size slider: press on its thumb (180 of 48 to 720) and drag right.
box=$(rect_of slider) || exit 1
read -r sx sy sw sh <<<"$box"
thumb=$((lib_X + sx + 8 + (sw - 16) * (180 - 48) / 672))
row=$((lib_Y + sy + sh / 2))
xdotool mousemove --sync "$thumb" "$row"
sleep 0.3
import -window root "$e2e_tmp/controls.png" || true
xdotool mousedown 1
for step in $(seq 1 12); do
  xdotool mousemove --sync $((thumb + step * (sw * 45 / 100) / 12)) "$row"
  sleep 0.05
done
sleep 0.2
xdotool mouseup 1

# overlays.json gets the size of the release (saved 400 ms after the change).
grown=""
for _ in $(seq 1 40); do
  size=$(size_of 2>/dev/null || echo 0)
  if [ "${size%.*}" -ge 400 ] 2>/dev/null; then grown=1; break; fi
  sleep 0.2
done
[ -n "$grown" ] || e2e_fail "overlays.json has size $(size_of) for pimu after the drag"

# The desktop shows it bigger: inside Pimu's new box but outside the old
# one, much has changed since the screenshot before the drag.
read -r ax ay aw ah < <(e2e_overlay_box "$store" pimu int) || e2e_fail "no box for pimu after the drag"
changed=""
for _ in $(seq 1 20); do
  sleep 0.5
  import -window root "$e2e_tmp/after.png" || e2e_fail "no screenshot after the drag"
  count=$(python3 - "$e2e_tmp/before.png" "$e2e_tmp/after.png" "$bx" "$by" "$bw" "$bh" "$ax" "$ay" "$aw" "$ah" "$lib_X" "$lib_Y" "$lib_WIDTH" "$lib_HEIGHT" <<'PY'
import subprocess, sys
before, after = sys.argv[1:3]
bx, by, bw, bh, ax, ay, aw, ah, lx, ly, lw, lh = map(int, sys.argv[3:15])
def pixels(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True).stdout.split()
    data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return int(size[0]), data
width, one = pixels(before)
_, two = pixels(after)
total = changed = 0
for y in range(max(ay, 0), ay + ah):
    for x in range(max(ax, 0), min(ax + aw, width)):
        if bx <= x < bx + bw and by <= y < by + bh:
            continue
        # The window's own content changes as the view opens; only the desktop counts.
        if lx <= x < lx + lw and ly <= y < ly + lh:
            continue
        at = (y * width + x) * 3
        total += 1
        if sum(abs(one[at + k] - two[at + k]) for k in range(3)) > 40:
            changed += 1
print(changed, total)
PY
)
  read -r c t <<<"$count"
  if [ "${t:-0}" -gt 0 ] && [ "$c" -gt $((t / 20)) ]; then changed=1; break; fi
done
[ -n "$changed" ] || e2e_fail "Pimu does not look bigger on the desktop ($count changed of the new box's outer pixels)"
out=$(dirname "$binary")
cp "$e2e_tmp/before.png" "$out/onscreen-drag-before.png" 2>/dev/null || true
cp "$e2e_tmp/after.png" "$out/onscreen-drag-after.png" 2>/dev/null || true

kill -TERM "$e2e_app_pid"
e2e_wait_exit 20
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
echo "PASS"
