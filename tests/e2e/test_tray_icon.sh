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
# The library window (no character is on screen, so no stage window shares
# its class); the status icon's window bears the same title.
e2e_wait_for "$e2e_tmp/stderr" "library window created" 30
library=""
for _ in $(seq 1 100); do
  library=$(xdotool search --onlyvisible --classname '^kobalune$' 2>/dev/null | tail -n 1)
  [ -n "$library" ] && break
  sleep 0.1
done
[ -n "$library" ] || e2e_fail "no library window"
# _NET_WM_ICON is a run of images, each its width, its height and its pixels.
icons=$(xprop -len 1000000 -id "$library" -f _NET_WM_ICON 32c '=$0+' _NET_WM_ICON | python3 -c '
import sys
text = sys.stdin.read()
values = [int(v) for v in text.split("=", 1)[1].split(",")] if "=" in text else []
sizes, at = [], 0
while at + 1 < len(values):
    sizes.append(f"{values[at]}x{values[at + 1]}")
    at += 2 + values[at] * values[at + 1]
print(" ".join(sizes))')
for size in 16 24 32 48 64 128 256; do
  echo " $icons " | grep -qF " ${size}x${size} " || e2e_fail "the window's icon has no $size px image (it has: $icons)"
done
sleep 2

import -window root "$e2e_tmp/shot.png"
read -r width height < <(identify -format '%w %h' "$e2e_tmp/shot.png")
convert "$e2e_tmp/shot.png" -crop "${width}x40+0+$((height - 40))" +repage "$e2e_tmp/panel.png"
cp "$e2e_tmp/panel.png" "$(dirname "$binary")/tray-icon.png" 2>/dev/null || true
# The icon's cyan eyes (a few pixels at panel size; nothing else on the
# panel has that colour), in a region of the panel.
has_icon() {
  local pixels
  pixels=$(convert "$e2e_tmp/panel.png" -crop "$1" +repage -fuzz 15% -fill black +opaque '#7ef9ff' -fill white -opaque '#7ef9ff' -format '%[fx:round(mean*w*h)]' info:)
  [ "${pixels:-0}" -ge 4 ]
}
# The window list starts at the left; the notification area is at the right.
has_icon "240x40+0+0" || e2e_fail "the window list shows no application icon"
has_icon "120x40+$((width - 120))+0" || e2e_fail "the notification area shows no application icon"

kill -TERM "$e2e_app_pid"
e2e_wait_exit 20
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
echo "PASS"
