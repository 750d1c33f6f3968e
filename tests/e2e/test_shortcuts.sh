#!/usr/bin/env bash
# The global shortcuts work while another window has the focus: ctrl+alt+l
# switches between edit and play mode (overlays.json follows), ctrl+alt+h
# hides every character and shows them again (the stage windows and the
# tray menu follow).
set -uo pipefail
binary=$1
host_program="$(dirname "$2")/fake_tray_host"
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/tray_lib.sh"
e2e_begin
tray_begin "$host_program"

data="$XDG_DATA_HOME/app.kobalune.desktop"
printf '{\n  "apiBaseUrl": "http://127.0.0.1:9",\n  "locale": "en"\n}' >"$data/settings.json"

KOBALUNE_DEBUG_ADD=tiny-robot e2e_start "$binary"
e2e_wait_for "$e2e_tmp/stderr" "shortcut openLibrary = CommandOrControl+Alt+O registered" 20
grep -qF "shortcut toggleMode = CommandOrControl+Alt+L registered" "$e2e_tmp/stderr" || e2e_fail "toggleMode was not registered"
grep -qF "shortcut toggleHidden = CommandOrControl+Alt+H registered" "$e2e_tmp/stderr" || e2e_fail "toggleHidden was not registered"
e2e_wait_for_window
tray_wait_menu $'Edit Mode\ton\tenabled' 10

# Another application has the focus.
xclock -geometry 200x200+50+50 >/dev/null 2>&1 &
clock=$!
tray_pids+=($clock)
for i in $(seq 1 50); do
  id=$(xdotool search --onlyvisible --class xclock 2>/dev/null | head -n 1)
  [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] || e2e_fail "xclock did not appear"
xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true

mode_in_store() {
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["mode"])' "$data/overlays.json" 2>/dev/null
}
wait_mode() {
  local want=$1 i
  for i in $(seq 1 100); do
    [ "$(mode_in_store)" = "$want" ] && return 0
    sleep 0.1
  done
  e2e_fail "overlays.json says mode '$(mode_in_store)', expected '$want'"
}

e2e_keys ctrl+alt+l
e2e_wait_for "$e2e_tmp/stderr" "mode → play" 10
wait_mode play
tray_wait_menu $'Play Mode\ton\tenabled' 10

e2e_keys ctrl+alt+l
[ "$(grep -cF "mode → edit" "$e2e_tmp/stderr")" -ge 1 ] || e2e_wait_for "$e2e_tmp/stderr" "mode → edit" 10
wait_mode edit
tray_wait_menu $'Edit Mode\ton\tenabled' 10

# The stage windows themselves are unmapped and mapped again.
stage_state() { xwininfo -name "Kobalune Stage" 2>/dev/null | awk '/Map State/ {print $3}'; }
wait_stage_state() {
  local i
  for i in $(seq 1 50); do
    [ "$(stage_state)" = "$1" ] && return 0
    sleep 0.1
  done
  e2e_fail "the stage window is not $1 (it is '$(stage_state)')"
}
wait_stage_state IsViewable
e2e_keys ctrl+alt+h
tray_wait_menu $'Show All\t-\tenabled' 10
wait_stage_state IsUnMapped
e2e_keys ctrl+alt+h
tray_wait_menu $'Hide All\t-\tenabled' 10
wait_stage_state IsViewable

kill -0 "$e2e_app_pid" 2>/dev/null || e2e_fail "the program ended"
echo "PASS"
