#!/usr/bin/env bash
# A built-in pet on the desktop: its stage window covers the work area
# exactly, is transparent where nothing is drawn, takes clicks only on the
# character in edit mode and none in play mode, and tells the page where the
# title bars of the real windows below are.
set -uo pipefail
binary=$1
source "$(dirname "$0")/lib.sh"
e2e_begin

data="$XDG_DATA_HOME/app.kobalune.desktop"
store="$data/overlays.json"
probe_pid=""
stop_probe() { [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null; wait "$probe_pid" 2>/dev/null; probe_pid=""; }
trap 'stop_probe; e2e_cleanup' EXIT

# A real window below the stage that reports the clicks it gets.
xev -geometry 400x300+100+120 -event button >"$e2e_tmp/xev.log" 2>/dev/null &
probe_pid=$!
probe=""
for i in $(seq 1 50); do
  probe=$(xdotool search --name '^Event Tester$' 2>/dev/null | head -n 1)
  [ -n "$probe" ] && break
  sleep 0.1
done
[ -n "$probe" ] || e2e_fail "the probe window did not appear"
presses() { grep -c ButtonPress "$e2e_tmp/xev.log"; }

pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }

# The frame's top edge of a managed window, in root coordinates.
frame_top() {
  local y top
  y=$(xwininfo -id "$1" | awk '/Absolute upper-left Y/ {print $4}')
  top=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *[0-9]*, *[0-9]*, *\([0-9]*\),.*/\1/p')
  echo $((y - ${top:-0}))
}


start() {
  e2e_start "$binary"
  e2e_wait_for "$e2e_tmp/stderr" "[stage] ready stage-0-" 30
  sleep 1
}

stop() {
  kill -TERM "$e2e_app_pid"
  e2e_wait_exit 20
  [ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
}

# The backend logs each click-through switch and each platform list sent.
export KOBALUNE_DEBUG_LOG=
export KOBALUNE_DEBUG_ADD=sleepy-cat
start
label=$(grep -o 'stage stage-0-[a-z]* created' "$e2e_tmp/stderr" | head -n 1 | cut -d' ' -f2)
[ -n "$label" ] || e2e_fail "no stage window was created"

# The window covers the work area exactly.
read -r wx wy ww wh < <(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | awk '{print $1, $2, $3, $4}')
info=$(xwininfo -name "Kobalune Stage") || e2e_fail "no window named Kobalune Stage"
get() { echo "$info" | awk -v k="$1" -F: '$1 ~ k {gsub(/ /, "", $2); print $2}'; }
[ "$(get 'Absolute upper-left X')" = "$wx" ] && [ "$(get 'Absolute upper-left Y')" = "$wy" ] \
  && [ "$(get 'Width')" = "$ww" ] && [ "$(get 'Height')" = "$wh" ] \
  || e2e_fail "stage geometry $(get 'Width')x$(get 'Height')+$(get 'Absolute upper-left X')+$(get 'Absolute upper-left Y'), work area ${ww}x${wh}+${wx}+${wy}"
echo "stage $label covers ${ww}x${wh}+${wx}+${wy}"

# Put the probe under the character, above the library window.
read -r bx by bw bh < <(e2e_overlay_box "$store" "" int)
cx=$((bx + bw / 2)); cy=$((by + bh / 2))
xdotool windowmove --sync "$probe" $((bx - 150)) $((by - 150)) 2>/dev/null
xdotool windowsize --sync "$probe" $((bw + 120)) $((bh + 120))
xdotool windowactivate --sync "$probe" >/dev/null 2>&1 || xdotool windowraise "$probe"
sleep 1

# Pixels: the character is drawn; elsewhere the probe's white shows through.
import -window root "$e2e_tmp/shot.png"
cp "$e2e_tmp/shot.png" "$(dirname "$binary")/stage-windows.png" 2>/dev/null || true
# Left of the character, low in the probe (clear of the tip bubbles above it).
px=$((bx - 100)); py=$((by + bh - 50))
[ "$(pixel "$e2e_tmp/shot.png" "$px" "$py")" = "srgb(255,255,255)" ] || e2e_fail "at $px,$py the stage is not transparent: $(pixel "$e2e_tmp/shot.png" "$px" "$py")"
# The desktop, the probe and the library window are grey and white; the
# character is the only colour there is.
colour=$(convert "$e2e_tmp/shot.png" -crop "${bw}x${bh}+${bx}+${by}" -colorspace HSL -channel G -separate -format "%[fx:mean]" info:)
python3 -c "import sys; sys.exit(0 if float('$colour') > 0.1 else 1)" || e2e_fail "the character's box has no colour (mean saturation $colour)"

# Edit mode: a click on the character stays on the stage...
before=$(presses)
xdotool mousemove "$cx" "$cy"; sleep 0.5; xdotool click 1; sleep 0.5
e2e_wait_for "$e2e_tmp/stderr" "$label: ignore_cursor_events=false" 5
[ "$(presses)" -eq "$before" ] || e2e_fail "the click on the character went through to the window below"
# ...and one beside it reaches the probe.
xdotool mousemove "$px" "$py"; sleep 0.5; xdotool click 1; sleep 0.5
[ "$(presses)" -gt "$before" ] || e2e_fail "a click beside the character did not reach the window below"

# The probe's title bar is a platform; moving the probe moves it.
top=$(frame_top "$probe")
e2e_wait_for "$e2e_tmp/stderr" "\"id\":\"$probe\",\"x\":$((bx - 150)).0,\"y\":$top.0," 5
xdotool windowmove --sync "$probe" 200 300 2>/dev/null
moved_top=$(frame_top "$probe")
for i in $(seq 1 10); do
  grep -qF "\"id\":\"$probe\",\"x\":200.0,\"y\":$moved_top.0," "$e2e_tmp/stderr" && break
  sleep 0.1
done
grep -qF "\"id\":\"$probe\",\"x\":200.0,\"y\":$moved_top.0," "$e2e_tmp/stderr" || e2e_fail "no new platform list within a second of the move"

# Minimised, it gives no edge.
xdotool windowminimize --sync "$probe"
sleep 1.5
last=$(grep -F "$label: platforms" "$e2e_tmp/stderr" | tail -n 1)
case "$last" in *"\"id\":\"$probe\""*) e2e_fail "a minimised window still gives an edge: $last" ;; esac
stop

# Play mode: clicks on the character pass through.
python3 - "$store" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
doc["mode"] = "play"
json.dump(doc, open(sys.argv[1], "w"))
PY
unset KOBALUNE_DEBUG_ADD
start
xdotool windowactivate --sync "$probe" >/dev/null 2>&1 || xdotool windowmap --sync "$probe"
xdotool windowmove --sync "$probe" $((bx - 150)) $((by - 150)) 2>/dev/null
sleep 1
before=$(presses)
xdotool mousemove "$cx" "$cy"; sleep 0.5; xdotool click 1; sleep 0.5
[ "$(presses)" -gt "$before" ] || e2e_fail "in play mode the click on the character did not reach the window below"
stop
stop_probe
echo "PASS"
