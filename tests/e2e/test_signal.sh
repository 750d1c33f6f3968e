#!/usr/bin/env bash
# Ending the session (SIGTERM) ends the program the ordinary way: exit code
# 0, the stores written, "bye" last.
set -uo pipefail
binary=$1
source "$(dirname "$0")/lib.sh"
e2e_begin
log="$e2e_tmp/stderr"
e2e_start "$binary"
e2e_wait_for "$log" "[library] state 0.1.0" 20
kill -TERM "$e2e_app_pid"
e2e_wait_exit 20
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code after SIGTERM"
e2e_expect_bye
[ -f "$XDG_DATA_HOME/app.kobalune.desktop/settings.json" ] || e2e_fail "the stores were not written"
echo "PASS"
