#!/usr/bin/env bash
# A user changes the "toggle mode" shortcut in the library's settings: from
# the sidebar's settings item, with the keyboard, to the shortcut's button;
# then Ctrl+Alt+K there. The backend registers the new shortcut, keeps it in
# settings.json, and Ctrl+Alt+K then switches the mode (the old Ctrl+Alt+L no
# longer does).
set -uo pipefail
binary=$1
source "$(dirname "$0")/lib.sh"
e2e_begin
log="$e2e_tmp/stderr"
data="$XDG_DATA_HOME/app.kobalune.desktop"
printf '{\n  "apiBaseUrl": "http://127.0.0.1:9",\n  "locale": "en",\n  "onboardingDone": true\n}' >"$data/settings.json"

e2e_start "$binary"
e2e_wait_for "$log" "shortcut toggleMode = CommandOrControl+Alt+L registered" 20
e2e_wait_for "$log" "[library] state 0.1.0 locale=en" 20
e2e_wait_for_window
sleep 1

# The search box (Ctrl+K), then back over the account chip to the settings
# item. In the settings the shortcut's button comes after the account chip,
# the top bar (back, search, the two modes, hide, pause) and the controls of
# the sections above it: the two languages, the three themes, start at login,
# the three frame rates, four switches, break reminders and "Try it now".
e2e_focus_library
e2e_keys ctrl+k shift+Tab shift+Tab Return
sleep 1
for _ in $(seq 1 23); do e2e_keys Tab; done
e2e_keys space
sleep 0.5
import -window root "$e2e_tmp/capturing.png" 2>/dev/null || true
e2e_keys ctrl+alt+k
e2e_wait_for "$log" "shortcut toggleMode = CommandOrControl+Alt+K registered" 10
import -window root "$e2e_tmp/changed.png" 2>/dev/null || true
cp "$e2e_tmp/changed.png" "$(dirname "$binary")/settings-shortcut.png" 2>/dev/null || true
for _ in $(seq 1 30); do
  grep -q '"toggleMode": "CommandOrControl+Alt+K"' "$data/settings.json" && break
  sleep 0.2
done
grep -q '"toggleMode": "CommandOrControl+Alt+K"' "$data/settings.json" || e2e_fail "settings.json does not hold the new shortcut"

# The old combination does nothing any more; the new one switches the mode.
e2e_keys ctrl+alt+l
sleep 1
grep -qF "mode → play" "$log" && e2e_fail "the old shortcut still switches the mode"
e2e_keys ctrl+alt+k
e2e_wait_for "$log" "mode → play" 10
e2e_keys ctrl+alt+k
e2e_wait_for "$log" "mode → edit" 10

kill -TERM "$e2e_app_pid"
e2e_wait_exit 20
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
echo "PASS"
