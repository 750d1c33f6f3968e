#!/usr/bin/env bash
# Settings through the one validated path, on the real program: a bad server
# address is refused and changes nothing, a good change is kept across a
# restart. The probe sends the commands as the library page would.
set -uo pipefail
binary=$1
probe="$(dirname "$2")/command_probe"
source "$(dirname "$0")/lib.sh"
e2e_begin
[ -x "$probe" ] || e2e_fail "no probe at $probe"
log="$e2e_tmp/stderr"
settings="$XDG_DATA_HOME/app.kobalune.desktop/settings.json"
script="$e2e_tmp/script.jsonl"
printf '%s\n' \
  '{"cmd": "set_settings", "args": {"patch": {"batterySaver": false}}}' \
  "{\"wait_for_file\": \"$e2e_tmp/go-refused\"}" \
  '{"cmd": "set_settings", "args": {"patch": {"apiBaseUrl": "ftp://files.example.com"}}}' \
  "{\"wait_for_file\": \"$e2e_tmp/go-language\"}" \
  '{"cmd": "set_settings", "args": {"patch": {"locale": "en"}}}' >"$script"

export KOBALUNE_DEBUG_QUIT_AFTER=20
KOBALUNE_PROBE_SCRIPT="$script" e2e_start "$probe"
e2e_wait_for "$log" "[library] state 0.1.0 locale=tr" 20
# Written once so that "nothing changed" can be checked against it.
e2e_wait_for "$log" "probe: set_settings ok" 10
sleep 1
before=$(md5sum "$settings" | cut -d' ' -f1)
grep -q '"batterySaver": false' "$settings" || e2e_fail "the first change was not saved"

touch "$e2e_tmp/go-refused"
e2e_wait_for "$log" "apiBaseUrl must be an http(s) URL" 10
grep -q "probe: set_settings failed" "$log" || e2e_fail "the bad address was not refused"
sleep 1
[ "$(md5sum "$settings" | cut -d' ' -f1)" = "$before" ] || e2e_fail "settings.json changed after a refused patch"

touch "$e2e_tmp/go-language"
e2e_wait_exit 40
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
grep -q '"locale": "en"' "$settings" || e2e_fail "the language change was not saved"
grep -q 'ftp://' "$settings" && e2e_fail "the refused address reached settings.json"

# A second start reads the settings back, and the page speaks English.
export KOBALUNE_DEBUG_QUIT_AFTER=15
mv "$log" "$log.first"
e2e_start "$binary"
e2e_wait_for "$log" "[library] state 0.1.0 locale=en" 20
e2e_wait_exit 30
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "second run exit code $e2e_exit_code"
grep -q '"launches": 2' "$XDG_DATA_HOME/app.kobalune.desktop/install.json" || e2e_fail "the launch count was not kept"

echo "PASS"
