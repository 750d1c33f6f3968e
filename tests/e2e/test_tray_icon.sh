#!/usr/bin/env bash
# The application icon where a user sees it: on the library window's button
# in a panel's window list, and as the notification-area icon (XEmbed, as
# there is no StatusNotifier host). tint2 is that panel.
set -uo pipefail
binary=$1
source "$(dirname "$0")/lib.sh"
e2e_begin
# No session bus: the tray falls back to the XEmbed status icon.
unset DBUS_SESSION_BUS_ADDRESS
tint2 -c "$(dirname "$0")/tint2rc" >"$e2e_tmp/tint2.log" 2>&1 &
desktop_pids+=($!)
sleep 1

e2e_start "$binary"
e2e_wait_for "$e2e_tmp/stderr" "tray icon: status icon (XEmbed)" 20
e2e_wait_for_window
library=$(xdotool search --onlyvisible --name '^Kobalune$' | tail -n 1)
icons=$(xprop -id "$library" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
for size in 16 24 32 48 64 128 256; do
  echo "$icons" | grep -qF "Icon ($size x $size)" || e2e_fail "the window's icon has no $size px image: $icons"
done
sleep 2

import -window root "$e2e_tmp/shot.png"
read -r width height < <(identify -format '%w %h' "$e2e_tmp/shot.png")
convert "$e2e_tmp/shot.png" -crop "${width}x40+0+$((height - 40))" +repage "$e2e_tmp/panel.png"
cp "$e2e_tmp/panel.png" "$(dirname "$binary")/tray-icon.png" 2>/dev/null || true
# The icon's cyan eyes and dark outline, in a region of the panel.
has_icon() {
  local share
  share=$(convert "$e2e_tmp/panel.png" -crop "$1" +repage -fuzz 15% -fill black +opaque '#7ef9ff' -fill white -opaque '#7ef9ff' -format '%[fx:mean]' info:)
  python3 -c "exit(0 if float('$share') > 0.002 else 1)" || return 1
}
# The window list starts at the left; the notification area is at the right.
has_icon "240x40+0+0" || e2e_fail "the window list shows no application icon"
has_icon "120x40+$((width - 120))+0" || e2e_fail "the notification area shows no application icon"

kill -TERM "$e2e_app_pid"
e2e_wait_exit 20
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
echo "PASS"
