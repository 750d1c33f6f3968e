#!/usr/bin/env bash
# The tray menu, as a panel reads it over the session bus, shows the state;
# choosing "Start at Login" there writes the autostart entry (which a desktop
# would run as the launcher with --autostart) and choosing it again switches
# it off; "Quit Kobalune" ends the program with code 0.
set -uo pipefail
binary=$1
host_program="$(dirname "$2")/fake_tray_host"
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/tray_lib.sh"
e2e_begin
tray_begin "$host_program"

data="$XDG_DATA_HOME/app.kobalune.desktop"
entry="$XDG_CONFIG_HOME/autostart/app.kobalune.desktop.desktop"
printf '{\n  "apiBaseUrl": "http://127.0.0.1:9",\n  "locale": "en"\n}' >"$data/settings.json"

e2e_start "$binary"
e2e_wait_for "$e2e_tmp/stderr" "tray icon: StatusNotifier item" 20
tray_wait_item 10
[ "$("$tray_host" tooltip)" = "Kobalune" ] || e2e_fail "the tray's title is not Kobalune"
# The panel draws the icon by its name. This copy is not installed, so no
# icon theme has the name: the program hands over a folder that holds it.
IFS=$'\t' read -r icon_name icon_folder < <("$tray_host" icon)
[ "$icon_name" = "kobalune" ] || e2e_fail "the tray's icon name is '$icon_name', expected kobalune"
[ -n "$icon_folder" ] || e2e_fail "the tray names no folder for its icon"
[ "$(identify -format '%w %h' "$icon_folder/kobalune.png" 2>/dev/null)" = "256 256" ] || e2e_fail "no 256 px kobalune.png in the tray's icon folder $icon_folder"
tray_wait_menu $'Start at Login\toff\tenabled' 10
expected=$'Open Kobalune\t-\tenabled
Edit Mode\ton\tenabled
Play Mode\toff\tenabled
Hide All\t-\tenabled
Pause All\t-\tenabled
Remove All Characters\t-\tdisabled
Start at Login\toff\tenabled
Quit Kobalune\t-\tenabled'
[ "$(tray_menu)" = "$expected" ] || e2e_fail "unexpected tray menu: $(tray_menu)"
[ -e "$entry" ] && e2e_fail "an autostart entry exists before the switch"
# Rendering checked items (and the refreshes of every broadcast) chose nothing.
grep -qF "menu action" "$e2e_tmp/stderr" && e2e_fail "building the menu fired a menu action"

# On: the entry is there and a desktop's autostart would run the launcher.
tray_click "Start at Login"
e2e_wait_for "$e2e_tmp/stderr" "menu action tray|autostart" 10
tray_wait_menu $'Start at Login\ton\tenabled' 10
[ -f "$entry" ] || e2e_fail "no autostart entry after switching on"
run=$(dex --autostart --dry-run 2>&1)
echo "$run"
echo "$run" | grep -qF "$(readlink -f "$binary") --autostart" || e2e_fail "dex would not run the launcher with --autostart"
e2e_wait_for "$data/settings.json" '"launchAtStartup": true' 10

# Off again: nothing left for the desktop to start.
tray_click "Start at Login"
tray_wait_menu $'Start at Login\toff\tenabled' 10
[ -e "$entry" ] && e2e_fail "the autostart entry is still there after switching off"
run=$(dex --autostart --dry-run 2>&1)
echo "$run" | grep -qF -- "--autostart" && e2e_fail "dex would still start the program"
e2e_wait_for "$data/settings.json" '"launchAtStartup": false' 10

tray_click "Quit Kobalune"
e2e_wait_exit 20
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code after Quit, expected 0"
e2e_expect_bye
echo "PASS"
