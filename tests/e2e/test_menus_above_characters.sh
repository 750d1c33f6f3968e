#!/usr/bin/env bash
# The program's own menus open above its on-top characters and stay there:
# with a character that stays on top standing at the bottom right, over the
# panel's notification area, the tray menu and the character's own menu are
# above its stage window, whole, for several of the stage's periodic raises
# (every other second). A break reminder there shows its emoji in colour.
set -uo pipefail
binary=$1
source "$(dirname "$0")/stage_lib.sh"
e2e_begin
# No session bus: the tray is the XEmbed status icon in tint2, and its menu
# is the program's own.
unset DBUS_SESSION_BUS_ADDRESS
xsetroot -solid '#808080'
tint2 -c "$(dirname "$0")/tint2rc" >"$e2e_tmp/tint2.log" 2>&1 &
desktop_pids+=($!)

data="$XDG_DATA_HOME/app.kobalune.desktop"
printf '{\n  "apiBaseUrl": "http://127.0.0.1:9",\n  "locale": "en",\n  "onboardingDone": true\n}' >"$data/settings.json"
stage_seed pimu
# Pimu, large and still, on top, at the bottom right of the work area, in
# edit mode (its menu opens on a right click). Under an id of its own the
# start-up leaves its definition alone, so its stretch reminder is the line
# with the emoji.
read -r wx wy ww wh < <(xprop -root _NET_WORKAREA | sed -n 's/.*= \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\).*/\1 \2 \3 \4/p')
[ -n "${wh:-}" ] || e2e_fail "no work area"
python3 - "$(stage_store)" "$((wx + ww))" "$((wy + wh))" <<'PY' || e2e_fail "could not place the overlay"
import json, sys
path, right, bottom = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
doc = json.load(open(path))
doc["mode"] = "edit"
o = doc["overlays"][0]
o["size"], o["alwaysOnTop"], o["petMode"] = 300, True, False
o["x"], o["y"] = right - 290, bottom - 300
o["source"]["assetId"] = "test:pimu"
o["source"]["character"]["lines"]["en"]["stretch"] = ["Time for a little stretch? \U0001F646"]
json.dump(doc, open(path, "w"), indent=2)
PY
read -r bx by bw bh < <(e2e_overlay_box "$(stage_store)" "" int)

KOBALUNE_DEBUG_BREAK=12 e2e_start "$binary"
e2e_wait_for "$e2e_tmp/stderr" "tray icon: status icon (XEmbed)" 20
e2e_wait_for "$e2e_tmp/stderr" "[stage] ready stage-0-top" 30
sleep 1
# The library window opens on a first run; it is not part of this test.
wmctrl -c Kobalune 2>/dev/null
stage=$(xwininfo -root -children | awk '/"Kobalune Stage"/ {print $1; exit}')
[ -n "$stage" ] || e2e_fail "no stage window"

# Pixels of a region of a screenshot, as raw RGB: rgb PNG GEOMETRY OUT
rgb() { convert "$1" -crop "$2" +repage -depth 8 "rgb:$3"; }

# --- The break reminder's bubble: its emoji is in colour. ---
# The bubble stands above the character: a white box with a line of dark
# text, and its buttons below the text. Within the top two fifths of the
# box, the line of text, only the emoji can have a strong warm colour (the
# OK button below is blue).
bubble_region="$((bw + 200))x240+$((bx - 200))+$((by - 200))"
e2e_wait_for "$e2e_tmp/stderr" "break reminder (stretch)" 40
# How many pixels of the line of text have a strong colour, and where the line is.
emoji_pixels() {
  python3 - "$e2e_tmp/bubble.rgb" $((bw + 200)) <<'PY'
import sys
data, width = open(sys.argv[1], "rb").read(), int(sys.argv[2])
height = len(data) // 3 // width
px = lambda x, y: data[(y * width + x) * 3:(y * width + x) * 3 + 3]
white = [(x, y) for y in range(height) for x in range(width) if min(px(x, y)) > 245]
if len(white) < 2000:
    print("no bubble")
    sys.exit()
xs, ys = sorted(x for x, _ in white), sorted(y for _, y in white)
# The box without stray white pixels (the character's own highlights).
left, right = xs[len(xs) // 50], xs[-len(xs) // 50 - 1]
top, bottom = ys[len(ys) // 50], ys[-len(ys) // 50 - 1]
# Inside its blue-grey border.
left, right, top = left + 8, right - 8, top + 4
text_bottom = top + (bottom - top) * 2 // 5
coloured = sum(1 for y in range(top, text_bottom) for x in range(left, right + 1) if max(px(x, y)) - min(px(x, y)) > 90 and px(x, y)[0] > 180)
print(coloured, f"{right - left + 1}x{text_bottom - top}+{left}+{top}")
PY
}
# The bubble takes a moment to show on a busy machine: up to 10 s.
for i in $(seq 1 10); do
  sleep 1
  import -window root "$e2e_tmp/bubble.png"
  rgb "$e2e_tmp/bubble.png" "$bubble_region" "$e2e_tmp/bubble.rgb"
  emoji=$(emoji_pixels)
  read -r count band <<<"$emoji"
  [ "$count" -ge 40 ] 2>/dev/null && break
done
echo "the bubble's line of text: $emoji (coloured pixels, band within $bubble_region)"
[ "$count" -ge 40 ] 2>/dev/null || e2e_fail "the bubble's emoji is not in colour: $emoji ($e2e_tmp/bubble.png)"

# --- A menu above the stage, whole, across the stage's raises. ---
# Prints the id of the largest mapped window that is new since the list in
# $1 (a tooltip may come with a menu).
new_window() {
  local id info area best="" most=0
  for id in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
    grep -qx "$id" "$1" && continue
    info=$(xwininfo -id "$id" 2>/dev/null) || continue
    echo "$info" | grep -q 'Map State: IsViewable' || continue
    area=$(echo "$info" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w * h}')
    [ "$area" -gt "$most" ] && { most=$area; best=$id; }
  done
  [ -n "$best" ] && echo "$best"
}
# Whether window A is above window B among the root's children (xwininfo
# lists them from the top down): is_above A B
is_above() {
  local order
  order=$(xwininfo -root -children | awk '/^ +0x/ {print $1}')
  local a b
  a=$(echo "$order" | grep -nx "$1" | cut -d: -f1)
  b=$(echo "$order" | grep -nx "$2" | cut -d: -f1)
  [ -n "$a" ] && [ -n "$b" ] && [ "$a" -lt "$b" ]
}
# check_menu NAME: the menu just opened is found, overlaps the character, and
# stays above the stage and unchanged on screen for 5 s.
check_menu() {
  local name=$1 menu="" geometry x y w h i
  for i in $(seq 1 50); do
    menu=$(new_window "$e2e_tmp/windows-before") && break
    sleep 0.1
  done
  [ -n "$menu" ] || e2e_fail "no $name window appeared"
  # GTK maps a menu's window off screen first and places it once laid out,
  # which a busy machine can take seconds to do.
  # The largest new window is looked for again meanwhile: the first found
  # may be a small helper window of GTK's, mapped before the menu.
  for i in $(seq 1 100); do
    sleep 0.1
    menu=$(new_window "$e2e_tmp/windows-before") || continue
    read -r x y w h < <(xwininfo -id "$menu" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
    [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ "$w" -gt 10 ] && [ "$i" -ge 5 ] && break
  done
  geometry="${w}x${h}+${x}+${y}"
  echo "$name: window $menu at $geometry"
  [ $((x + w)) -gt "$bx" ] && [ "$x" -lt $((bx + bw)) ] && [ $((y + h)) -gt "$by" ] && [ "$y" -lt $((by + bh)) ] ||
    e2e_fail "the $name at $geometry does not overlap the character at ${bw}x${bh}+${bx}+${by}"
  # The menu as drawn: two screenshots in a row that agree (a busy machine
  # may still be drawing it).
  import -window root "$e2e_tmp/$name-0.png"
  rgb "$e2e_tmp/$name-0.png" "$geometry" "$e2e_tmp/$name-0.rgb"
  for i in $(seq 1 10); do
    sleep 0.3
    import -window root "$e2e_tmp/$name-again.png"
    rgb "$e2e_tmp/$name-again.png" "$geometry" "$e2e_tmp/$name-again.rgb"
    cmp -s "$e2e_tmp/$name-0.rgb" "$e2e_tmp/$name-again.rgb" && break
    mv "$e2e_tmp/$name-again.rgb" "$e2e_tmp/$name-0.rgb"
  done
  for i in 1 2 3 4 5; do
    sleep 1
    is_above "$menu" "$stage" || e2e_fail "after ${i}s the stage is above the $name"
    import -window root "$e2e_tmp/$name-$i.png"
    rgb "$e2e_tmp/$name-$i.png" "$geometry" "$e2e_tmp/$name-$i.rgb"
    cmp -s "$e2e_tmp/$name-0.rgb" "$e2e_tmp/$name-$i.rgb" || e2e_fail "after ${i}s the $name is covered ($e2e_tmp/$name-$i.png)"
  done
  cp "$e2e_tmp/$name-5.png" "$(dirname "$binary")/$name-above-character.png" 2>/dev/null || true
}

# The tray menu: a right click on the status icon at the panel's right end.
read -r sw sh < <(xdpyinfo | awk '/dimensions:/ {split($2, d, "x"); print d[1], d[2]}')
xwininfo -root -children | awk '/^ +0x/ {print $1}' >"$e2e_tmp/windows-before"
xdotool mousemove $((sw - 20)) $((sh - 20)) click 3
check_menu tray-menu
xdotool key Escape
sleep 0.5

# The character's own menu: a right click on it.
xwininfo -root -children | awk '/^ +0x/ {print $1}' >"$e2e_tmp/windows-before"
# The stage takes clicks where the character is once the pointer is there.
xdotool mousemove $((bx + bw / 2)) $((by + bh / 2))
sleep 1
xdotool click 3
check_menu character-menu
xdotool key Escape
grep -q "menu action" "$e2e_tmp/stderr" && e2e_fail "a menu entry was chosen: $(grep 'menu action' "$e2e_tmp/stderr")"

kill -TERM "$e2e_app_pid"
e2e_wait_exit 20
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
echo "PASS"
