#!/usr/bin/env bash
# The first run's welcome against the fake product server, in the real
# program: the user adds each of the six starter characters the server
# offers, one after the other. Every one is taken (its files downloaded and
# checked by the backend), goes on the desktop, and no failure notice shows.
# Then the server's one community SVG is refused, as every remote SVG is,
# and the log names the asset and the reason.
set -uo pipefail
binary=$1
fake_server=${2:-$(dirname "$binary")/tests/fake_product_server}
probe="$(dirname "$fake_server")/command_probe"
source "$(dirname "$0")/lib.sh"
[ -x "$fake_server" ] || { echo "FAIL: no fake server at $fake_server" >&2; exit 1; }
e2e_begin
[ -x "$probe" ] || e2e_fail "no probe at $probe"
log="$e2e_tmp/stderr"
data="$XDG_DATA_HOME/app.kobalune.desktop"
store="$data/overlays.json"

e2e_start_fake_server "$fake_server"
printf '{\n  "apiBaseUrl": "http://127.0.0.1:%s",\n  "locale": "en"\n}' "$fake_port" >"$data/settings.json"
media="http://127.0.0.1:$fake_port/media"

# The page step clicks the starters as a user would, each once the one
# before it is on screen (the buttons are disabled while one is being added),
# and reports the names, how many show "On your screen" and every notice.
cat >"$e2e_tmp/script.jsonl" <<EOF
{"page": "const wait = async (test, ms) => { for (let i = 0; i < ms / 100 && !test(); i++) await new Promise((r) => setTimeout(r, 100)); return test(); }; const cards = () => [...document.querySelectorAll('.onboarding .onb-card:not(.skeleton)')]; const names = () => cards().map((card) => card.querySelector('.onb-name')?.textContent ?? ''); await wait(() => names().includes('Moss the Frog'), 40000); const total = cards().length; for (let n = 0; n < total; n++) { await wait(() => cards().every((card) => !card.disabled), 30000); cards()[n].click(); await wait(() => cards()[n].classList.contains('is-added') || document.querySelector('.toasts .toast-error'), 30000); } await wait(() => cards().every((card) => !card.disabled), 30000); return { names: names(), added: document.querySelectorAll('.onboarding .onb-card.is-added').length, notices: [...document.querySelectorAll('.toasts .toast')].map((toast) => toast.className + ': ' + toast.textContent) };", "label": "starters"}
{"cmd": "add_overlay", "args": {"input": {"source": {"assetId": "ast_d4nc1ng0", "slug": "dancing-frog", "name": "Dancing Frog (remix)", "assetType": "svg", "origin": "remote", "character": {"states": {"idle": {"animation": {"type": "svg", "src": "$media/dancing-frog-remix.svg"}}}}, "motionPreset": null, "thumbnailUrl": "$media/dancing-frog-remix.svg", "width": 150, "height": 150}, "via": "library"}}}
{"wait_for_file": "$e2e_tmp/done"}
{"cmd": "quit_app"}
EOF
KOBALUNE_PROBE_SCRIPT="$e2e_tmp/script.jsonl" e2e_start "$probe"
e2e_wait_for "$log" "probe: page starters " 90
line=$(grep -F "probe: page starters " "$log" | tail -n 1)
case "$line" in
  *"probe: page starters ok "*) result=${line#*"probe: page starters ok "} ;;
  *) e2e_fail "the welcome's page step failed: $line" ;;
esac
echo "starters: $result"
python3 - "$result" <<'PY' || e2e_fail "the welcome did not take all six starters: $result"
import json, sys
v = json.loads(sys.argv[1])
assert len(v["names"]) == 6, v["names"]
assert "Moss the Frog" in v["names"] and "Comet Fox" in v["names"] and "Bit Bot" in v["names"], "not the server's starters"
assert v["added"] == 6, v["added"]
assert v["notices"] == [] or all("toast-error" not in notice for notice in v["notices"]), v["notices"]
PY
[ "$(grep -cF "overlay added: " "$log")" -eq 6 ] || e2e_fail "the log does not show six added characters"

# The one community SVG: refused, and the log says which asset and why.
e2e_wait_for "$log" "probe: add_overlay failed File type svg is not allowed here" 30
grep -qF "add_overlay failed for ast_d4nc1ng0: File type svg is not allowed here" "$log" \
  || e2e_fail "the refused add is not in the log with its asset"
[ "$(grep -cF "add_overlay failed for " "$log")" -eq 1 ] || e2e_fail "another add failed: $(grep -F "add_overlay failed for " "$log")"

# overlays.json holds the six (saved 400 ms after the change).
count() { python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["overlays"]))' "$store" 2>/dev/null || echo 0; }
for _ in $(seq 1 30); do
  [ "$(count)" -eq 6 ] && break
  sleep 0.2
done
[ "$(count)" -eq 6 ] || e2e_fail "overlays.json holds $(count) overlays, not the six starters"
sleep 2
import -window root "$e2e_tmp/desktop.png" 2>/dev/null && cp "$e2e_tmp/desktop.png" "$(dirname "$binary")/library-starters.png" 2>/dev/null || true

touch "$e2e_tmp/done"
e2e_wait_exit 30
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code after quit_app"
echo "PASS"
