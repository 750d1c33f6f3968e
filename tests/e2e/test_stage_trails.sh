#!/usr/bin/env bash
# Seven pets walk for 30 s on a desktop with a compositor. Then everything is
# paused, and every spot away from where the characters now stand shows
# exactly the desktop as it was before any character came: nothing they
# drew on their way is left behind. The stage draws as the program chooses
# on this machine; a stage page painting its moving pictures directly
# (where GL runs on the CPU) keeps every old frame in this WebKitGTK, and
# the test fails.
set -uo pipefail
binary=$1
host_program="$(dirname "$2")/fake_tray_host"
source "$(dirname "$0")/stage_lib.sh"
source "$(dirname "$0")/tray_lib.sh"
e2e_begin

data="$XDG_DATA_HOME/app.kobalune.desktop"
printf '{\n  "apiBaseUrl": "http://127.0.0.1:9",\n  "locale": "en",\n  "fpsCap": 30\n}' >"$data/settings.json"
stage_seed pimu,reindeer-walk,santa-cat,sleepy-cat,tiny-robot,waddle-duck,blue-butterfly
python3 - "$(stage_store)" <<'PY' || e2e_fail "could not put the pets in pet mode"
import json, sys
doc = json.load(open(sys.argv[1]))
for o in doc["overlays"]:
    o["petMode"] = True
json.dump(doc, open(sys.argv[1], "w"), indent=2)
PY
[ "$(e2e_overlay_boxes "$(stage_store)" | wc -l)" -eq 7 ] || e2e_fail "seven overlays were not added"

# The tray host starts after the seeding run, so it reads this run's icon.
tray_begin "$host_program"
stage_grab "$e2e_tmp/desktop.xwd"
KOBALUNE_DEBUG_MODE=play e2e_start "$binary"
e2e_wait_for "$e2e_tmp/stderr" "tray icon: StatusNotifier item" 30
tray_wait_item 10
sleep 4
e2e_overlay_boxes "$(stage_store)" >"$e2e_tmp/start.boxes"
sleep "${TRAILS_SECONDS:-30}"
tray_click "Pause All"
tray_wait_menu "$(printf 'Resume All\t-\tenabled')" 10
# The last position reports are at most a second old; a bubble that was
# shown goes on fading for a moment. On a busy machine the last places
# reach the store later: it is read once it has held still for 1.5 s.
sleep 2
stage_store_settles 15
e2e_overlay_boxes "$(stage_store)" >"$e2e_tmp/end.boxes"
stage_grab "$e2e_tmp/walked.xwd"
[ -n "${TRAILS_SHOT:-}" ] && convert "xwd:$e2e_tmp/walked.xwd" "$TRAILS_SHOT"

read -r ax ay < <(stage_workarea_origin)
python3 - "$e2e_tmp/desktop.xwd" "$e2e_tmp/walked.xwd" "$e2e_tmp/start.boxes" "$e2e_tmp/end.boxes" "${ax:-0}" "${ay:-0}" <<'PY' || e2e_fail "the desktop shows what the characters left behind"
import sys
from xwd import load

def boxes(path):
    out = {}
    for line in open(path):
        slug, x, y, w, h, _ = line.split()
        out[slug] = tuple(float(v) for v in (x, y, w, h))
    return out

width, height, bpl, before = load(sys.argv[1])
after = load(sys.argv[2])[3]
start, end = boxes(sys.argv[3]), boxes(sys.argv[4])
ax, ay = int(sys.argv[5]), int(sys.argv[6])

walked = [s for s in end if abs(end[s][0] - start[s][0]) > 60]
if len(walked) < 3:
    sys.exit(f"too few pets walked away from where they were ({len(walked)}: {walked}); the test proves nothing")

# Where a character may still be drawn: its box with the distance it may have
# walked since its last report, and the speech bubble above it.
spared = []
for x, y, w, h in end.values():
    cx = x + w / 2
    spared.append((int(min(x - 90, cx - 150)) + ax, int(y - 150) + ay, int(max(x + w + 90, cx + 150)) + ax, int(y + h + 24) + ay))

# And each character is on the screen near where it stands.
for slug, (x0, y0, x1, y1) in zip(end, spared):
    x0, y0, x1, y1 = max(0, x0), max(0, y0), min(width, x1), min(height, y1)
    if all(before[r * bpl + x0 * 4: r * bpl + x1 * 4] == after[r * bpl + x0 * 4: r * bpl + x1 * 4] for r in range(y0, y1)):
        sys.exit(f"{slug} is not drawn near where it stands")

wrong = 0
first = None
for row in range(height):
    holes = sorted((x0, x1) for x0, y0, x1, y1 in spared if y0 <= row < y1)
    start_col = 0
    runs = []
    for x0, x1 in holes + [(width, width)]:
        if x0 > start_col:
            runs.append((start_col, min(x0, width)))
        start_col = max(start_col, x1)
    for c0, c1 in runs:
        a = before[row * bpl + c0 * 4: row * bpl + c1 * 4]
        b = after[row * bpl + c0 * 4: row * bpl + c1 * 4]
        if a != b:
            for i in range(0, len(a), 4):
                if a[i:i + 3] != b[i:i + 3]:
                    wrong += 1
                    if first is None:
                        first = (c0 + i // 4, row)
if wrong:
    sys.exit(f"{wrong} pixels away from the characters differ from the desktop before they came (first at {first})")
print(f"walked: {', '.join(walked)}")
PY
echo "PASS"
