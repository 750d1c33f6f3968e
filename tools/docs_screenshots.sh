#!/usr/bin/env bash
# Takes the README's screenshots of the running program on a private virtual
# desktop (Xvfb, openbox, xcompmgr, and tint2 as a panel with a window list
# and a notification area), in a private home:
#
#   tools/docs_screenshots.sh [BUILD_DIR]
#
# docs/speech-bubbles.png   three built-in characters greeting each other
# docs/panel.png            the panel: the library window's button and the
#                           tray icon, both with the application icon
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
binary="$build/kobalune"
[ -x "$binary" ] || { echo "no program at $binary (scripts/build.sh builds it)" >&2; exit 1; }
source "$here/scripts/desktop.sh"

work=$(mktemp -d /tmp/kobalune-shots.XXXXXX)
app_pid=""
panel_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  desktop_stop
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_DATA_HOME/app.kobalune.desktop" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/app.kobalune.desktop"
# No product server: a loopback port where nothing listens.
printf '{\n  "apiBaseUrl": "http://127.0.0.1:9",\n  "locale": "tr"\n}' >"$XDG_DATA_HOME/app.kobalune.desktop/settings.json"
if [ "$(id -u)" -eq 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
export LIBGL_ALWAYS_SOFTWARE=1

DESKTOP_SIZE=1280x800x24 desktop_start
tint2 -c "$here/tests/e2e/tint2rc" >"$work/tint2.log" 2>&1 &
panel_pid=$!
sleep 1

# Side by side, the characters meet and greet each other at once. The stage
# draws composited, as on a machine with a GPU (see the README's rough edges).
KOBALUNE_STAGE_DRAWING=composited KOBALUNE_DEBUG_ADD=pimu,santa-cat,waddle-duck "$binary" >"$work/stdout" 2>"$work/stderr" &
app_pid=$!
for _ in $(seq 1 300); do
  grep -qF "tray icon:" "$work/stderr" && break
  sleep 0.1
done
sleep "${BUBBLES_AT:-3}"
import -window root "$work/root.png"
# The characters stand at the bottom of the work area, above the panel.
convert "$work/root.png" -crop 1280x330+0+430 +repage "$here/docs/speech-bubbles.png"
convert "$work/root.png" -crop 1280x40+0+760 +repage "$here/docs/panel.png"
echo "wrote docs/speech-bubbles.png and docs/panel.png"
