#!/usr/bin/env bash
# Usage events on the real program, against the fake product server: the
# first start's events and the library window's opening reach the server in
# the upload at exit, the flags are asked for with the install id, and the
# program still ends promptly with "bye" as its last line.
set -uo pipefail
binary=$1
fake_server=${2:-$(dirname "$binary")/tests/fake_product_server}
source "$(dirname "$0")/lib.sh"
[ -x "$fake_server" ] || { echo "FAIL: no fake server at $fake_server" >&2; exit 1; }
e2e_begin

e2e_start_fake_server "$fake_server"
requests=$fake_requests
port=$fake_port

data="$XDG_DATA_HOME/app.kobalune.desktop"
mkdir -p "$data"
chmod 700 "$data"
printf '{\n  "apiBaseUrl": "http://127.0.0.1:%s"\n}' "$port" >"$data/settings.json"

export KOBALUNE_DEBUG_QUIT_AFTER=3
e2e_start "$binary"
e2e_wait_exit 10
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code, expected 0"

log="$e2e_tmp/stderr"
e2e_expect_bye
grep -qF "flags refreshed" "$log" || e2e_fail "the flags were not refreshed"

[ -s "$requests" ] || e2e_fail "the fake server received nothing"
install_id=$(jq -r '.installId' "$data/install.json")
flag_requests=$(jq -c --arg id "$install_id" \
  'select(.method == "GET" and .path == "/api/v1/flags" and .headers["x-kobalune-install"] == $id)' "$requests" | wc -l)
[ "$flag_requests" -ge 1 ] || e2e_fail "no flag request carried the install id"

uploads=$(jq -c 'select(.method == "POST" and .path == "/api/v1/events")' "$requests")
[ -n "$uploads" ] || e2e_fail "no upload reached the server"
names=$(echo "$uploads" | jq -r '.body | fromjson | .events[].name')
for event in app_installed app_opened session_start library_opened session_end; do
  echo "$names" | grep -qx "$event" || e2e_fail "the server did not receive $event (got: $(echo $names))"
done
# The start-up events keep their order.
order=$(echo "$names" | grep -xE 'app_installed|app_opened|session_start' | tr '\n' ' ')
[ "$order" = "app_installed app_opened session_start " ] || e2e_fail "start-up events out of order: $order"
echo "$uploads" | jq -e '.body | fromjson | .platform == "linux" and .app == "desktop" and .appVersion == "0.1.0"' >/dev/null \
  || e2e_fail "the batch does not name the program"
# The library page signs the device in as soon as the server answers; an
# upload after that carries the device's token, and one before it none. A
# token only comes from a sign-in (the server gives one device one token), so
# no more tokens appear than sign-ins, whether or not the page used its token
# for anything else before the program quit.
signed_in=$(jq -c 'select(.method == "POST" and .path == "/api/v1/auth/device")' "$requests" | wc -l)
tokens=$(jq -r '.headers.authorization // empty' "$requests" | sort -u | grep -c . || true)
upload_tokens=$(echo "$uploads" | jq -r '.headers.authorization // empty' | grep -c . || true)
[ "$upload_tokens" -eq 0 ] || [ "$signed_in" -ge 1 ] || e2e_fail "an upload carried a token before any sign-in"
[ "$tokens" -le "$signed_in" ] || e2e_fail "requests carried $tokens tokens after $signed_in sign-ins"
echo "$uploads" | jq -e --arg id "$install_id" '.body | fromjson | all(.events[]; .installId == $id)' >/dev/null \
  || e2e_fail "an event does not carry the install id"

# Everything was delivered, so the queue left on disk is empty.
[ "$(cat "$data/analytics-queue.json")" = "[]" ] || e2e_fail "analytics-queue.json still holds events: $(head -c 300 "$data/analytics-queue.json")"

echo "PASS"
