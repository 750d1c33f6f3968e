#!/usr/bin/env bash
# The first-run tips on a desktop with a compositor: the program draws each
# tip's bubble itself, over the character, where the stage page placed it,
# and the page's own window holds none of it. Once the tips are over, every
# spot where a bubble stood shows the desktop as it was before: nothing of a
# bubble, its shadow or its arrow is left behind.
set -uo pipefail
binary=$1
source "$(dirname "$0")/stage_lib.sh"
e2e_begin

data="$XDG_DATA_HOME/app.kobalune.desktop"
printf '{\n  "apiBaseUrl": "http://127.0.0.1:9",\n  "locale": "en"\n}' >"$data/settings.json"
# A coloured desktop, so that a white bubble, or what it leaves, shows.
xsetroot -solid '#4f7aa8'
stage_grab "$e2e_tmp/desktop.xwd"

# The first character added shows the first-run tips: three, one after the other.
KOBALUNE_DEBUG_LOG=1 KOBALUNE_DEBUG_ADD=pimu e2e_start "$binary"
e2e_wait_for "$e2e_tmp/stderr" "overlay added: pimu" 40
# The library window opens on a first start; it goes, so that nothing but the
# character and its bubbles is on the desktop.
library_shown() { xdotool search --onlyvisible --name '^Kobalune$' >/dev/null 2>&1; }
for i in $(seq 1 100); do library_shown && break; sleep 0.1; done
for i in $(seq 1 50); do
  library_shown || break
  wmctrl -F -c Kobalune 2>/dev/null
  sleep 0.2
done
library_shown && e2e_fail "the library window did not close"
e2e_wait_for "$e2e_tmp/stderr" "drawn natively at" 20
# Past its pop, standing.
sleep 1
stage_grab "$e2e_tmp/shown.xwd"
stages=$(xdotool search --name '^Kobalune Stage$' 2>/dev/null)
[ -n "$stages" ] || e2e_fail "no stage window"
read -r ax ay < <(stage_workarea_origin)
# Each bubble's box and start, as the log says: "... drawn natively at X Y WxH from START".
bubbles() { grep -F "drawn natively at" "$e2e_tmp/stderr" | sed 's/.* at \([-0-9.]*\) \([-0-9.]*\) \([0-9.]*\)x\([0-9.]*\) from \([0-9]*\)$/\1 \2 \3 \4 \5/'; }
first=$(bubbles | head -n 1 | cut -d' ' -f1-4)
[ -n "$first" ] || e2e_fail "the bubble's place is not in the log"
echo "first bubble at $first (work area at ${ax:-0} ${ay:-0})"
python3 - "$e2e_tmp/desktop.xwd" "$e2e_tmp/shown.xwd" "${ax:-0}" "${ay:-0}" $first <<'PY' || e2e_fail "the tip's bubble is not drawn natively where the page placed it"
import sys
from xwd import load

def pixel(shot, x, y):
    width, height, bpl, data = shot
    i = y * bpl + x * 4
    return data[i + 2], data[i + 1], data[i]

before, shown = load(sys.argv[1]), load(sys.argv[2])
ax, ay = (int(v) for v in sys.argv[3:5])
x, y, w, h = (float(v) for v in sys.argv[5:9])
x0, y0, x1, y1 = int(x) + ax, int(y) + ay, int(x + w) + ax, int(y + h) + ay
# Within the box, clear of its rounded corners: white, and the text's dark ink.
inside = [(c, r) for r in range(y0 + 4, y1 - 4) for c in range(x0 + 14, x1 - 14)]
white = sum(pixel(shown, c, r) == (255, 255, 255) for c, r in inside)
ink = sum(max(pixel(shown, c, r)) < 90 for c, r in inside)
if before[3] == shown[3] or white < 0.5 * len(inside) or ink < 30:
    sys.exit(f"{white} white and {ink} dark of {len(inside)} pixels in the bubble's box")
# Its ring and soft shadow lie around it: just outside its left edge the desktop is darker and bluer than it was.
c, r = x0 - 2, (y0 + y1) // 2
if pixel(shown, c, r) == pixel(before, c, r):
    sys.exit(f"no ring or shadow at the bubble's left edge ({c}, {r})")
print(f"{white} white and {ink} dark of {len(inside)} pixels")
PY
# The stage pages' own windows hold nothing there: none of their pixels in the box is white.
for stage in $stages; do
  xwd -id "$stage" -silent >"$e2e_tmp/page.xwd" || e2e_fail "the stage window could not be read"
  read -r wx wy < <(xwininfo -id "$stage" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')
  python3 - "$e2e_tmp/page.xwd" "$wx" "$wy" "${ax:-0}" "${ay:-0}" $first <<'PY' || e2e_fail "a stage page draws the bubble too"
import sys
from xwd import load
width, height, bpl, data = load(sys.argv[1])
wx, wy, ax, ay = (int(v) for v in sys.argv[2:6])
x, y, w, h = (float(v) for v in sys.argv[6:10])
white = 0
for r in range(int(y) + ay + 4 - wy, int(y + h) + ay - 4 - wy):
    for c in range(int(x) + ax + 14 - wx, int(x + w) + ax - 14 - wx):
        if 0 <= c < width and 0 <= r < height:
            i = r * bpl + c * 4
            white += data[i:i + 3] == bytes((255, 255, 255))
if white:
    sys.exit(f"{white} white pixels in the bubble's box in the page's window")
PY
done

# The second tip and the third take the first one's place in turn; the last goes 4.25 s after it came.
for i in $(seq 1 300); do
  [ "$(bubbles | cut -d' ' -f5 | sort -u | wc -l)" -ge 3 ] && break
  sleep 0.1
done
[ "$(bubbles | cut -d' ' -f5 | sort -u | wc -l)" -ge 3 ] || e2e_fail "not all three tips were drawn natively"
sleep 6
stage_grab "$e2e_tmp/gone.xwd"
bubbles | cut -d' ' -f1-4 | sort -u >"$e2e_tmp/bubbles"
e2e_overlay_box "$(stage_store)" >"$e2e_tmp/character"
python3 - "$e2e_tmp/desktop.xwd" "$e2e_tmp/gone.xwd" "$e2e_tmp/bubbles" "$e2e_tmp/character" "${ax:-0}" "${ay:-0}" <<'PY' || e2e_fail "the bubbles left something behind"
import sys
from xwd import load

before, after = load(sys.argv[1]), load(sys.argv[2])
width, height, bpl = before[0], before[1], before[2]
bubbles = [tuple(float(v) for v in line.split()) for line in open(sys.argv[3]) if line.strip()]
cx, cy, cw, ch = (float(v) for v in open(sys.argv[4]).read().split()[:4])
ax, ay = int(sys.argv[5]), int(sys.argv[6])
if not bubbles:
    sys.exit("no bubble was drawn natively; the test proves nothing")
# The character where it stands now, with its edit frame and handles around it.
spared = [(int(cx) + ax - 24, int(cy) + ay - 24, int(cx + cw) + ax + 24, int(cy + ch) + ay + 24)]
wrong = 0
first = None
for x, y, w, h in bubbles:
    # The bubble with its shadow (24 px of blur, 6 px down) and its arrow.
    for r in range(max(0, int(y) + ay - 40), min(height, int(y + h) + ay + 50)):
        for c in range(max(0, int(x) + ax - 40), min(width, int(x + w) + ax + 40)):
            if any(x0 <= c < x1 and y0 <= r < y1 for x0, y0, x1, y1 in spared):
                continue
            i = r * bpl + c * 4
            if before[3][i:i + 3] != after[3][i:i + 3]:
                wrong += 1
                first = first or (c, r, tuple(before[3][i:i + 3]), tuple(after[3][i:i + 3]))
if wrong:
    sys.exit(f"{wrong} pixels where the bubbles stood differ from the desktop before (first at {first})")
print(f"{len(bubbles)} bubbles gone without a trace")
PY
echo "PASS"
