#!/usr/bin/env bash
# Settings through the one validated path, on the real program: a bad server
# address is refused and changes nothing, a good change is kept across a
# restart.
set -uo pipefail
binary=$1
source "$(dirname "$0")/lib.sh"
e2e_begin
log="$e2e_tmp/stderr"
settings="$XDG_DATA_HOME/app.kobalune.desktop/settings.json"

export KOBALUNE_DEBUG_QUIT_AFTER=14
e2e_start "$binary"
e2e_wait_for "$log" "[library] state 0.1.0 locale=tr" 20
# Written once so that "nothing changed" can be checked against it.
e2e_focus_library
e2e_keys Tab space
e2e_wait_for "$log" "[library] settings saved" 10
sleep 1
before=$(md5sum "$settings" | cut -d' ' -f1)

# The address field: select all, type a non-http address, submit.
e2e_keys shift+Tab ctrl+a
e2e_type "ftp://files.example.com"
e2e_keys Return
e2e_wait_for "$log" "[library] set_settings failed: apiBaseUrl must be an http(s) URL" 10
sleep 1
[ "$(md5sum "$settings" | cut -d' ' -f1)" = "$before" ] || e2e_fail "settings.json changed after a refused patch"

# The language switch is the third control.
e2e_keys Tab Tab space
e2e_wait_for "$log" "[library] state event locale=en" 10
e2e_wait_exit 30
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
grep -q '"locale": "en"' "$settings" || e2e_fail "the language change was not saved"
grep -q 'ftp://' "$settings" && e2e_fail "the refused address reached settings.json"

# A second start reads the settings back.
export KOBALUNE_DEBUG_QUIT_AFTER=6
mv "$log" "$log.first"
e2e_start "$binary"
e2e_wait_for "$log" "[library] state 0.1.0 locale=en" 20
e2e_wait_exit 30
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "second run exit code $e2e_exit_code"
grep -q '"launches": 2' "$XDG_DATA_HOME/app.kobalune.desktop/install.json" || e2e_fail "the launch count was not kept"

echo "PASS"
