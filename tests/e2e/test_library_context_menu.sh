#!/usr/bin/env bash
# A right click in the library window: WebKit's own menu shows only where
# there is something to edit or copy (the search field), never its browser
# entries (back, forward, stop, reload; opening a picture in a new window)
# on the page's text or pictures.
set -uo pipefail
binary=$1
source "$(dirname "$0")/lib.sh"
e2e_begin

data="$XDG_DATA_HOME/app.kobalune.desktop"
printf '{\n  "apiBaseUrl": "http://127.0.0.1:9",\n  "locale": "en",\n  "onboardingDone": true\n}' >"$data/settings.json"
e2e_start "$binary"
e2e_wait_for_window
# The page's first state: the frame is drawn from here on.
e2e_wait_for "$e2e_tmp/stderr" "[library] state" 60
library=$(e2e_find_window '^Kobalune$') || e2e_fail "no window titled Kobalune"
# A fixed size, so that the places below are where the layout puts them.
xdotool windowsize --sync "$library" 1180 780
e2e_focus_library
sleep 3

# The mapped windows, one id a line.
mapped_windows() {
  local id
  for id in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$id"
  done
}

# Right-clicks at X Y in the library window and prints the id of a window
# that was not mapped before and shows within 3 s (a menu), or nothing.
menu_after_right_click() {
  local x=$1 y=$2 before id i
  before=$(mapped_windows)
  xdotool mousemove --window "$library" "$x" "$y"
  sleep 0.3
  xdotool click 3
  for i in $(seq 1 30); do
    sleep 0.1
    for id in $(mapped_windows); do
      grep -qx "$id" <<<"$before" || { echo "$id"; return 0; }
    done
  done
}

# place; x y in the window (1180 x 780, the sidebar 236 px wide); whether a menu shows
places=(
  "the home heading|420 122|no"
  "a picture in the seasonal row|400 420|no"
  "the sidebar's empty space|118 560|no"
  "the search field|420 35|yes"
)
for place in "${places[@]}"; do
  IFS='|' read -r name at expected <<<"$place"
  read -r x y <<<"$at"
  menu=$(menu_after_right_click "$x" "$y")
  import -window root "$e2e_tmp/right-click.png"
  if [ -n "$menu" ]; then
    echo "$name: a menu ($menu)"
    xdotool key Escape
    sleep 0.5
    [ "$expected" = yes ] || e2e_fail "a right click on $name opened a menu ($e2e_tmp/right-click.png)"
  else
    echo "$name: no menu"
    [ "$expected" = no ] || e2e_fail "a right click on $name opened no menu ($e2e_tmp/right-click.png)"
  fi
done

kill -TERM "$e2e_app_pid"
e2e_wait_exit 20
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
echo "PASS"
