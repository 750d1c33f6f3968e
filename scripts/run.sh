#!/usr/bin/env bash
# Builds Kobalune and starts it. Without a display it starts a virtual desktop
# first and keeps a fresh screenshot of it on disk, so it can be watched on a
# server too.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh"

if [ "$(id -u)" -eq 0 ]; then
  # WebKit's sandbox refuses to run as root.
  echo "note: running as root, so the web view sandbox is switched off for this run" >&2
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$here/build/kobalune" "$@"
fi

source "$here/scripts/desktop.sh"
shots="$here/build/screenshots"
mkdir -p "$shots"
desktop_start
app_pid=""
shot_pid=""
cleanup() {
  [ -n "$shot_pid" ] && kill "$shot_pid" 2>/dev/null || true
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  desktop_stop
}
trap cleanup EXIT INT TERM

"$here/build/kobalune" "$@" &
app_pid=$!
(
  while sleep 3; do
    import -window root "$shots/latest.tmp.png" 2>/dev/null && mv -f "$shots/latest.tmp.png" "$shots/latest.png"
  done
) &
shot_pid=$!
echo "Kobalune is running on the virtual display $DISPLAY."
echo "A fresh screenshot is written every 3 seconds to $shots/latest.png"
echo "Press Ctrl+C to stop."
wait "$app_pid" || true
