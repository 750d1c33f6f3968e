#!/usr/bin/env bash
# A stage whose page has nothing to do lets its web view go: in play mode,
# with the characters run by the backend, the stage's page is unloaded after
# its linger, its web process exits, and the character is still drawn; back
# in edit mode a new page loads and asks for its stage. Neither way is a
# crash. Prints how long each way took.
set -uo pipefail
binary=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/stage_lib.sh"
e2e_begin
log="$e2e_tmp/stderr"

stage_seed_walker
data="$XDG_DATA_HOME/app.kobalune.desktop"
read -r wx wy ww wh < <(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | awk '{print $1, $2, $3, $4}')
# How many pixels of the work area are not the desktop's own colour (the
# one most of it has): the character drawn there.
drawn_pixels() {
  stage_grab "$e2e_tmp/drawn.xwd"
  python3 - "$e2e_tmp/drawn.xwd" "$wx" "$wy" "$ww" "$wh" <<'PY'
import sys
from collections import Counter
from xwd import load
width, height, bpl, pixels = load(sys.argv[1])
x, y, w, h = (int(float(v)) for v in sys.argv[2:6])
colours = Counter()
for row in range(max(0, y), min(height, y + h)):
    line = pixels[row * bpl + max(0, x) * 4: row * bpl + min(width, x + w) * 4]
    colours.update(line[i:i + 3] for i in range(0, len(line), 4))
print(sum(colours.values()) - colours.most_common(1)[0][1])
PY
}

# The debug log tells when the frames' bakes, each with a web process of
# its own, are over.
KOBALUNE_DEBUG_LOG=1 e2e_start "$binary"
e2e_wait_for "$log" "[stage] ready stage-0-" 30
stage=$(grep -o 'ready stage-0-[a-z]*' "$log" | head -n 1 | cut -d' ' -f2)
# Once the frames are baked only the stage's web process is left.
stage_wait_lone_web_process "$log"

# --- play mode: the page goes, and its process with it
played_at=$(now)
stage_shortcut_to_play
e2e_wait_for "$log" "stage $stage: page unloaded (nothing for it to do)" 30
echo "page unloaded $(seconds_since "$played_at") s after the switch to play mode"
# Play mode asks for the frames of the states edit mode never showed; on a
# busy machine their bakes can outlast the page.
stage_wait_bakes "$log" 60 || e2e_fail "the frames for play mode were not baked within 60 s"
gone=""
for _ in $(seq 1 100); do
  if ! kill -0 "$stage_pid" 2>/dev/null && [ -z "$(stage_web_processes)" ]; then gone=yes; break; fi
  sleep 0.1
done
[ -n "$gone" ] || e2e_fail "web processes left with the stage's page unloaded: $(stage_web_processes | tr '\n' ' ')"
echo "its web process $stage_pid exited $(seconds_since "$played_at") s after the switch"
sleep 2
[ -z "$(stage_web_processes)" ] || e2e_fail "a web process came back with nothing to show: $(stage_web_processes | tr '\n' ' ')"
pixels=$(drawn_pixels)
[ "$pixels" -gt 400 ] || e2e_fail "the character is not drawn with the page unloaded ($pixels pixels)"
cp "$e2e_tmp/drawn.xwd" "$(dirname "$binary")/stage-page-unloaded.xwd" 2>/dev/null || true
echo "the character is drawn with the page unloaded ($pixels pixels)"

# --- edit mode: a new page, which asks for its stage
edited_at=$(now)
for try in 1 2 3; do
  xdotool key ctrl+alt+l
  if e2e_appears "$log" "mode → edit" 5; then break; fi
  [ "$try" -lt 3 ] || e2e_fail "ctrl+alt+l did not switch back to edit mode"
done
e2e_wait_for "$log" "stage $stage: page loaded again (edit mode)" 10
wait_count "$log" "[stage] ready $stage" 2 30
echo "page back and ready $(seconds_since "$edited_at") s after the switch to edit mode"
[ "$(stage_web_processes | wc -l)" -ge 1 ] || e2e_fail "no web process for the page loaded again"
pixels=$(drawn_pixels)
[ "$pixels" -gt 400 ] || e2e_fail "the character is not drawn in edit mode ($pixels pixels)"

grep -qF "web process of " "$log" && e2e_fail "a page let go was taken for a crash: $(grep -F 'web process of ' "$log" | head -n 1)"
kill -TERM "$e2e_app_pid"
e2e_wait_exit 20
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
echo "PASS"
