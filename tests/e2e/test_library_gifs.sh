#!/usr/bin/env bash
# GIF search on the real program, as a user goes about it, against the fake
# product server: in the library window the user opens "GIFs" in the
# sidebar, types a word into the GIF search box, opens the one GIF found and
# clicks its add button. The GIF then stands on the desktop (a screenshot
# shows it) and overlays.json holds it.
set -uo pipefail
binary=$1
fake_server=${2:-$(dirname "$binary")/tests/fake_product_server}
source "$(dirname "$0")/lib.sh"
[ -x "$fake_server" ] || { echo "FAIL: no fake server at $fake_server" >&2; exit 1; }
e2e_begin
log="$e2e_tmp/stderr"
data="$XDG_DATA_HOME/app.kobalune.desktop"
store="$data/overlays.json"
slug="giphy-13CoXDiaCcCoyk"

e2e_start_fake_server "$fake_server"
requests=$fake_requests
# Past the welcome already: this is about GIFs.
printf '{\n  "apiBaseUrl": "http://127.0.0.1:%s",\n  "onboardingDone": true\n}' "$fake_port" >"$data/settings.json"

# Waits until the fake server has been asked for a path: served PATH SECONDS
served() {
  local i
  for i in $(seq 1 $(($2 * 10))); do
    jq -en --arg path "$1" 'any(inputs; .path == $path)' "$requests" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

e2e_start "$binary"
e2e_wait_for "$log" "library window created" 20
e2e_wait_for_window
e2e_wait_for "$log" "[library] state 0.1.0" 20
# The sidebar offers GIFs once the server said its GIF search is set up.
served /api/v1/gifs/status 30 || e2e_fail "the page never asked for the GIF status"
sleep 1
import -window root "$e2e_tmp/opened.png" 2>/dev/null || true

library_id=$(e2e_find_window '^Kobalune$') || e2e_fail "no window titled Kobalune"
e2e_focus_library
eval "$(xdotool getwindowgeometry --shell "$library_id" | sed 's/^/lib_/')"
# Clicks at X,Y of the library window's own area: at X Y
at() {
  xdotool mousemove --window "$library_id" --sync "$1" "$2"
  sleep 0.2
  xdotool click 1
}

# "GIFs" is the sixth entry of the sidebar, after Home, Discover, Trending,
# New and Categories (42 px apart, the first at 94 px from the top). It
# shows once the page has the server's answer; until then the click lands
# on nothing.
opened=""
for _ in $(seq 1 5); do
  at 80 304
  if served /api/v1/gifs/trending 4; then opened=1; break; fi
done
[ -n "$opened" ] || e2e_fail "opening GIFs did not load the trending GIFs"
sleep 1
import -window root "$e2e_tmp/gifs.png" 2>/dev/null || true

# The GIF search box sits under the view's title.
at 420 199
e2e_type "coffee"
served /api/v1/gifs/search 20 || e2e_fail "typing did not search"
# On a busy machine the page takes the keys seconds apart, and a pause
# between two of them already searches for the first letters.
for _ in $(seq 1 600); do
  jq -en 'any(inputs; .path == "/api/v1/gifs/search" and (.target | test("q=coffee&")))' "$requests" >/dev/null 2>&1 && break
  sleep 0.1
done
jq -en 'any(inputs; .path == "/api/v1/gifs/search" and (.target | test("q=coffee&")))' "$requests" >/dev/null \
  || e2e_fail "the search did not ask for \"coffee\": $(jq -r 'select(.path == "/api/v1/gifs/search") | .target' "$requests")"
sleep 1.5
import -window root "$e2e_tmp/found.png" 2>/dev/null || true
cp "$e2e_tmp/found.png" "$(dirname "$binary")/library-gifs-found.png" 2>/dev/null || true

# The one GIF found is the first tile of the grid; its sheet opens over the
# window, and the user clicks the sheet's add button.
at 340 360
found=""
for _ in $(seq 1 40); do
  sleep 1
  import -window root "$e2e_tmp/sheet.png" || e2e_fail "no screenshot of the GIF sheet"
  if read -r bx by < <(e2e_find_primary_button "$e2e_tmp/sheet.png" $((lib_X + 12)) $((lib_Y + lib_HEIGHT / 2))); then found=1; break; fi
done
[ -n "$found" ] || e2e_fail "no add button on the GIF sheet"
xdotool mousemove --sync "$bx" "$by"
sleep 0.3
xdotool click 1
e2e_wait_for "$log" "overlay added: $slug (" 20
e2e_wait_for "$log" "[stage] ready stage-0-" 30
served "/api/v1/gifs/13CoXDiaCcCoyk/use" 20 || e2e_fail "the GIF's use was not recorded"

for _ in $(seq 1 30); do
  [ -f "$store" ] && grep -q "\"slug\": \"$slug\"" "$store" && break
  sleep 0.2
done
grep -q "\"slug\": \"$slug\"" "$store" || e2e_fail "overlays.json does not hold the GIF"

# The GIF is drawn where overlays.json puts it.
e2e_wait_drawn "$store" "$slug" "$e2e_tmp/opened.png"
cp "$e2e_tmp/stage.png" "$(dirname "$binary")/library-gif-added.png" 2>/dev/null || true

kill -TERM "$e2e_app_pid"
e2e_wait_exit 20
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
echo "PASS"
