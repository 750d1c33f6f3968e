#!/usr/bin/env bash
# A first run, as a user lives it: the program opens its library window; the
# user gets past the welcome, searches for a built-in character, opens its
# detail sheet and clicks its add button with the mouse. The character then
# stands on the desktop (a screenshot shows it) and overlays.json holds it.
set -uo pipefail
binary=$1
source "$(dirname "$0")/lib.sh"
e2e_begin
log="$e2e_tmp/stderr"
store="$XDG_DATA_HOME/app.kobalune.desktop/overlays.json"

e2e_start "$binary"
e2e_wait_for "$log" "library window created" 20
e2e_wait_for_window
e2e_wait_for "$log" "[library] state 0.1.0 locale=tr" 20
sleep 1
import -window root "$e2e_tmp/opened.png" 2>/dev/null || true

# The welcome: "I'll look around first" has the focus.
e2e_focus_library
e2e_skip_welcome
# Search for Pimu and open the suggestion (the first row below "Search for").
# A Down typed before the suggestions came leaves "Search for" chosen, and the
# search's results open instead: the user then types the name again and waits
# for the suggestions before choosing.
search_pimu() {
  e2e_keys ctrl+k
  sleep 0.5
  e2e_type "Pimu"
  sleep "$1"
  e2e_keys Down Return
}
search_pimu 1.5
# The sheet opens over the window; its add button may sit below the fold,
# so the user scrolls the sheet until it shows.
library_id=$(e2e_find_window '^Kobalune$') || e2e_fail "no window titled Kobalune"
eval "$(xdotool getwindowgeometry --shell "$library_id" | sed 's/^/lib_/')"
side_x=$((lib_X + 12)) side_y=$((lib_Y + lib_HEIGHT / 2))
found="" searched=1
for attempt in $(seq 1 40); do
  sleep 1
  import -window root "$e2e_tmp/detail.png" || e2e_fail "no screenshot of the detail sheet"
  if read -r bx by < <(e2e_find_primary_button "$e2e_tmp/detail.png" "$side_x" "$side_y"); then found=1; break; fi
  # The sidebar is dimmed by the sheet's backdrop once the sheet is open.
  light=$(convert "$e2e_tmp/detail.png" -crop "1x1+$side_x+$side_y" -format '%[fx:int(255*(r+g+b)/3)]' info:)
  if [ "${light:-255}" -gt 160 ]; then
    if [ $((attempt % 8)) -eq 0 ] && [ "$searched" -lt 4 ]; then
      searched=$((searched + 1))
      e2e_focus_library
      search_pimu 4
    fi
  elif [ "$attempt" -gt 4 ]; then
    # Not --sync: it waits for the pointer to move, and from the second
    # time on the pointer is there already, so it would wait for ever.
    xdotool mousemove $((lib_X + lib_WIDTH / 2)) $((lib_Y + lib_HEIGHT / 2))
    xdotool click --repeat 3 5
  fi
done
[ -n "$found" ] || { cp "$e2e_tmp/detail.png" "$(dirname "$binary")/library-detail-failed.png" 2>/dev/null; e2e_fail "no add button on the detail sheet (library-detail-failed.png beside the binary shows the screen)"; }
xdotool mousemove --sync "$bx" "$by"
sleep 0.3
xdotool click 1
e2e_wait_for "$log" "overlay added: pimu (" 20
e2e_wait_for "$log" "[stage] ready stage-0-" 30
cp "$e2e_tmp/detail.png" "$(dirname "$binary")/library-detail.png" 2>/dev/null || true

# overlays.json holds the character (saved 400 ms after the change).
for _ in $(seq 1 30); do
  [ -f "$store" ] && grep -q '"slug": "pimu"' "$store" && break
  sleep 0.2
done
grep -q '"slug": "pimu"' "$store" || e2e_fail "overlays.json does not hold pimu"
grep -q '"via"' "$store" && e2e_fail "overlays.json keeps the add's origin"

# The character is drawn where overlays.json puts it.
e2e_wait_drawn "$store" pimu "$e2e_tmp/opened.png"
cp "$e2e_tmp/stage.png" "$(dirname "$binary")/library-added.png" 2>/dev/null || true

kill -TERM "$e2e_app_pid"
e2e_wait_exit 20
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
echo "PASS"
