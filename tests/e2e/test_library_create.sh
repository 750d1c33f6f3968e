#!/usr/bin/env bash
# Making characters in the library window, driven as a user would with the
# keyboard: two PNG frames picked through the native dialog become a frame
# animation on the desktop; a WebM imported the same way goes on the desktop
# too and plays there, looping;
# deleting the frame animation from "my characters" takes its overlay and its
# copies away and leaves the user's own files alone.
set -uo pipefail
binary=$1
source "$(dirname "$0")/lib.sh"
e2e_begin

data="$XDG_DATA_HOME/app.kobalune.desktop"
store="$data/overlays.json"
printf '{\n  "apiBaseUrl": "http://127.0.0.1:9",\n  "onboardingDone": true\n}' >"$data/settings.json"
frames="$e2e_tmp/frames"
mkdir -p "$frames" "$e2e_tmp/videos"
# Two saturated frames, easy to tell apart from the grey desktop and the white window.
convert -size 160x120 xc:'#ff6a00' "$frames/walk_1.png" || e2e_fail "could not make the frames"
convert -size 160x120 xc:'#e0002a' "$frames/walk_2.png" || e2e_fail "could not make the frames"
# Four seconds of video.
video="$e2e_tmp/videos/clip.webm"
ffmpeg -loglevel error -f lavfi -i "color=c=#0050ff:s=320x240:d=2:r=25,noise=alls=8:allf=t" -f lavfi -i "color=c=#00c040:s=320x240:d=2:r=25,noise=alls=8:allf=t" \
  -filter_complex "[0:v][1:v]concat=n=2:v=1,format=yuv420p[v]" -map "[v]" -c:v libvpx -b:v 400k -g 10 "$video" || e2e_fail "could not make the video"

KOBALUNE_DEBUG_LOG=1 e2e_start "$binary"
console="$e2e_tmp/stderr"
e2e_wait_for "$console" "library window created" 20
e2e_wait_for_window
e2e_wait_for "$console" "[library] state 0.1.0" 20

# From the search box (Ctrl+K), Shift+Tab goes back through the sidebar:
# three steps to "Create" on the first page; once a page has been left the
# top bar's back button comes first, so "My characters" is then six steps
# away. On a view, the first control comes after the top bar's search, mode
# switch and two toggles.
# (The library window keeps the keyboard: stage windows never take it, and
# asking the window manager to raise the library again can wait on them.)
go_to() {
  e2e_keys ctrl+k
  local i
  for i in $(seq 1 "$1"); do e2e_keys shift+Tab; done
  e2e_keys Return
  sleep 0.8
}
# Presses the view's Nth control: view_control N KEY
view_control() {
  e2e_keys ctrl+k
  local i
  for i in $(seq 1 $((4 + $1))); do e2e_keys Tab; done
  e2e_keys "$2"
}
# Picks files in the native dialog: a folder's every file, or one file.
pick_in_dialog() {
  local title=$1 target=$2 chooser
  chooser=$(e2e_find_window "^$title\$") || e2e_fail "the native file dialog '$title' did not open"
  e2e_open_location_entry "$chooser"
  e2e_type "$target"
  sleep 0.5
  if [ -d "$target" ]; then
    # The entry completes the files' common start; Delete takes that back,
    # Return opens the folder, and in its list Ctrl+A chooses every file.
    e2e_keys Delete Return
    sleep 1
    e2e_keys ctrl+a
    sleep 0.3
  fi
  e2e_keys Return
}

# The frame animation: the frames card is the second control of the create view.
e2e_focus_library
go_to 3
view_control 2 space
pick_in_dialog "Kareleri seç" "$frames/"
e2e_wait_for "$console" "[library] picked [\"$frames/walk_1.png\",\"$frames/walk_2.png\"]" 15
# The backend copies both frames into the library; the page measures them.
copies=""
for _ in $(seq 1 100); do
  copies=$(find "$data/library" -type f -name '*.png' 2>/dev/null | sort)
  [ "$(echo "$copies" | grep -c .)" -ge 2 ] && break
  sleep 0.1
done
[ "$(echo "$copies" | grep -c .)" -eq 2 ] || e2e_fail "the frames were not copied into the library: $copies"
sleep 1.5
import -window root "$e2e_tmp/preview.png" 2>/dev/null || true

# Preview (the background switch, the name, the rate slider, start over,
# next), size (four sizes, back, next), position (nine cells, back, add).
view_control 6 Return
sleep 0.5
view_control 6 Return
sleep 0.5
view_control 11 Return

# Overlays reach overlays.json; the overlay's middle shows one of the frames.
# Waits up to 10 s for an overlay whose source matches, and prints its slug:
# overlay_slug PYTHON_TEST_OF_SOURCE
overlay_slug() {
  local slug
  for _ in $(seq 1 100); do
    slug=$(python3 -c 'import json,sys; print(next(o["source"]["slug"] for o in json.load(open(sys.argv[1]))["overlays"] if eval(sys.argv[2], {"s": o["source"]})))' "$store" "$1" 2>/dev/null) && { echo "$slug"; return 0; }
    sleep 0.1
  done
}
local_slug=$(overlay_slug 's["assetId"].startswith("local:")')
[ -n "$local_slug" ] || e2e_fail "the frame animation did not reach the desktop"
e2e_wait_for "$console" "[stage] ready stage-0-" 30
sleep 2
read -r wx wy < <(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | awk '{print $1, $2}')
# The mean colour of the middle of an overlay's box: mean_in SHOT SLUG
mean_in() {
  local bx by bw bh
  read -r bx by bw bh < <(e2e_overlay_box "$store" "$2" int)
  convert "$1" -crop "$((bw / 2))x$((bh / 2))+$((wx + bx + bw / 4))+$((wy + by + bh / 4))" -format "%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]" info:
}
import -window root "$e2e_tmp/desktop.png"
cp "$e2e_tmp/desktop.png" "$(dirname "$binary")/library-create-desktop.png" 2>/dev/null || true
colour=$(mean_in "$e2e_tmp/desktop.png" "$local_slug")
python3 -c "r, g, b = map(float, '$colour'.split()); exit(0 if r > 0.8 and b < 0.3 else 1)" \
  || e2e_fail "the frame animation is not drawn in its box (mean colour $colour)"

# A WebM, picked through the one-file dialog and put on the desktop the
# same way, after "Make another" (the done step's second control).
view_control 2 space
sleep 0.5
view_control 1 space
pick_in_dialog "Bir dosya seç" "$video"
e2e_wait_for "$console" "[library] picked [\"$video\"]" 15
for _ in $(seq 1 100); do
  find "$data/library" -type f -name '*.webm' | grep -q . && break
  sleep 0.1
done
find "$data/library" -type f -name '*.webm' | grep -q . || e2e_fail "the video was not copied into the library"
sleep 1.5
# Preview has no rate slider for a video: start over is the fourth control.
view_control 5 Return
sleep 0.5
view_control 6 Return
sleep 0.5
view_control 11 Return
video_slug=$(overlay_slug 's["assetType"] == "webm"')
[ -n "$video_slug" ] || e2e_fail "the video did not reach the desktop"
# The video plays on the desktop: its box shows the first half's blue, then
# the second half's green, then blue again once the loop has gone back to
# the start (a seek).
e2e_wait_for "$console" "[stage] ready stage-0-" 30
seen=""
for _ in $(seq 1 60); do
  import -window root "$e2e_tmp/video.png" 2>/dev/null || continue
  colour=$(mean_in "$e2e_tmp/video.png" "$video_slug")
  hue=$(python3 -c "r, g, b = map(float, '$colour'.split()); print('blue' if b > 0.5 and g < 0.45 else 'green' if g > 0.5 and b < 0.4 else 'other')")
  [ "$hue" = other ] || [ "${seen##*-}" = "$hue" ] || seen="$seen-$hue"
  echo "$seen" | grep -q 'blue-green-blue' && break
  sleep 0.2
done
echo "video colours: $seen"
echo "$seen" | grep -q 'blue-green-blue' || e2e_fail "the video does not play and loop on the desktop (colours seen: ${seen:-none}, last $colour)"

# My characters: the frame animation's delete button is the third control
# (after "Create" and its rename button); the confirmation takes Return.
go_to 6
sleep 1
view_control 3 Return
sleep 0.8
e2e_keys Return
gone=""
for _ in $(seq 1 50); do
  if python3 -c 'import json,sys; sys.exit(0 if not any(o["source"]["slug"] == sys.argv[2] for o in json.load(open(sys.argv[1]))["overlays"]) else 1)' "$store" "$local_slug" 2>/dev/null; then gone=1; break; fi
  sleep 0.1
done
[ -n "$gone" ] || e2e_fail "the frame animation's overlay is still in overlays.json"
for copy in $copies; do
  [ -e "$copy" ] && e2e_fail "the library copy $copy is still there"
done
[ -e "$frames/walk_1.png" ] && [ -e "$frames/walk_2.png" ] && [ -e "$video" ] || e2e_fail "the user's own files were touched"

kill -TERM "$e2e_app_pid"
e2e_wait_exit 20
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
echo "PASS"
