#!/usr/bin/env bash
# A break reminder on the desktop: with a pet on screen, KOBALUNE_DEBUG_BREAK
# shows the bubble above it once the stage page is ready, and break_snooze
# moves the timer on.
set -uo pipefail
binary=$1
probe="$(dirname "$2")/command_probe"
source "$(dirname "$0")/lib.sh"
e2e_begin
[ -x "$probe" ] || e2e_fail "no probe at $probe"

data="$XDG_DATA_HOME/app.kobalune.desktop"
store="$data/overlays.json"
printf '{\n  "apiBaseUrl": "http://127.0.0.1:9",\n  "locale": "en",\n  "onboardingDone": true\n}' >"$data/settings.json"
script="$e2e_tmp/script.jsonl"
printf '%s\n' '{"wait": 24}' '{"cmd": "break_snooze", "args": {"minutes": 7.5}}' >"$script"

KOBALUNE_DEBUG_ADD=sleepy-cat KOBALUNE_DEBUG_BREAK=16 KOBALUNE_PROBE_SCRIPT="$script" e2e_start "$probe"
e2e_wait_for "$e2e_tmp/stderr" "[stage] ready stage-0-" 30
sleep 1
read -r bx by bw bh < <(e2e_overlay_box "$store" "" int)
# The bubble stands above the character.
region="$((bw + 200))x160+$((bx - 100 < 0 ? 0 : bx - 100))+$((by - 160 < 0 ? 0 : by - 160))"
import -window root "$e2e_tmp/before.png"
e2e_wait_for "$e2e_tmp/stderr" "break reminder (" 30
sleep 1.5
import -window root "$e2e_tmp/bubble.png"
cp "$e2e_tmp/bubble.png" "$(dirname "$binary")/break-reminder.png" 2>/dev/null || true
convert "$e2e_tmp/before.png" -crop "$region" +repage "$e2e_tmp/a.png"
convert "$e2e_tmp/bubble.png" -crop "$region" +repage "$e2e_tmp/b.png"
changed=$(compare -metric AE -fuzz 5% "$e2e_tmp/a.png" "$e2e_tmp/b.png" null: 2>&1)
[ "${changed%%.*}" -gt 500 ] 2>/dev/null || e2e_fail "no bubble above the character ($changed pixels changed in $region)"

e2e_wait_for "$e2e_tmp/stderr" "probe: break_snooze " 30
grep -q "probe: break_snooze ok" "$e2e_tmp/stderr" || e2e_fail "break_snooze failed: $(grep 'probe: break_snooze' "$e2e_tmp/stderr")"
grep -qF "break reminder snoozed for 7.5 min" "$e2e_tmp/stderr" || e2e_fail "the snooze was not logged"

kill -TERM "$e2e_app_pid"
e2e_wait_exit 20
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
echo "PASS"
