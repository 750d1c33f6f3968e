#!/usr/bin/env bash
# The library window's page gets files from the desktop: the native picker,
# driven by the keyboard, hands it a picture's absolute path, and a file
# dragged onto the window from another program reaches it with its path.
set -uo pipefail
binary=$1
drag_source="$(dirname "$2")/drag_source"
source "$(dirname "$0")/lib.sh"
e2e_begin

picture="$e2e_tmp/pictures/sleepy cat.png"
mkdir -p "$(dirname "$picture")"
convert -size 64x64 xc:orange "$picture" || e2e_fail "could not make the test picture"

e2e_start "$binary"
log="$e2e_tmp/stderr"
# The pages' console lines come with the log.
console="$log"
e2e_wait_for "$log" "library window created" 20
e2e_wait_for_window
e2e_wait_for "$console" "[library] state 0.1.0" 20

# The welcome of a first run is skipped; then, from the search box (Ctrl+K),
# Shift+Tab goes back through the sidebar to the create button. On the create
# page the "Choose a file" button comes after the top bar's search, mode
# switch and two toggles; it opens the native dialog, where the path is typed
# into its location field.
e2e_focus_library
e2e_skip_welcome
# The keys queue up: on a busy machine the page takes them one at a time
# between its repaints, seconds apart, so the waits after them are long.
e2e_keys ctrl+k shift+Tab shift+Tab shift+Tab Return
e2e_keys ctrl+k Tab Tab Tab Tab Tab space
chooser=$(e2e_find_window '^Bir dosya seç$') || chooser=$(e2e_find_window '^Bir dosya seç$') || e2e_fail "the native file dialog did not open"
e2e_open_location_entry "$chooser"
e2e_type "$picture"
sleep 0.3
e2e_keys Return
e2e_wait_for "$console" "[library] picked [\"$picture\"]" 60
import -window root "$e2e_tmp/picked.png" 2>/dev/null || true

# The drop: drag the file from a small program beside the window.
"$drag_source" "$picture" >"$e2e_tmp/drag.out" 2>"$e2e_tmp/drag.err" &
drag_pid=$!
e2e_wait_for "$e2e_tmp/drag.out" "ready" 10
source_id=$(e2e_find_window '^kobalune-drag-source$') || e2e_fail "the drag source has no window"
library_id=$(e2e_find_window '^Kobalune$') || e2e_fail "no window titled Kobalune"
xdotool windowmove --sync "$source_id" 0 0 >/dev/null 2>&1 || true
eval "$(xdotool getwindowgeometry --shell "$library_id" | sed 's/^/lib_/')"
eval "$(xdotool getwindowgeometry --shell "$source_id" | sed 's/^/src_/')"
from_x=$((src_X + src_WIDTH / 2)); from_y=$((src_Y + src_HEIGHT / 2))
to_x=$((lib_X + lib_WIDTH / 2)); to_y=$((lib_Y + lib_HEIGHT / 2))

xdotool mousemove --sync "$from_x" "$from_y"
sleep 0.2
xdotool mousedown 1
for step in $(seq 1 20); do
  xdotool mousemove --sync $((from_x + (to_x - from_x) * step / 20)) $((from_y + (to_y - from_y) * step / 20))
  sleep 0.05
done
sleep 0.5
e2e_wait_for "$console" "[library] drag entered" 30
xdotool mouseup 1
e2e_wait_for "$console" "[library] dropped [\"$picture\"]" 30
import -window root "$e2e_tmp/dropped.png" 2>/dev/null || true
e2e_wait_for "$e2e_tmp/drag.out" "dragged" 10
kill "$drag_pid" 2>/dev/null; wait "$drag_pid" 2>/dev/null

echo "PASS"
