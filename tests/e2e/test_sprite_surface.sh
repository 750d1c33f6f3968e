#!/usr/bin/env bash
# The native sprite surface on a real X desktop, with a compositing manager
# and without one: a disc walks for three seconds across a window, then
# stands still on it. Nothing of its path is left, the desktop and the
# window show everywhere around it, the disc itself is drawn (mirrored, as
# it turned half-way), and a click on it passes through to the window,
# unless the surface was told to take clicks there. Then three sprites that
# overlap, one of them changing its frame on every tick: each shows over the
# ones below it, what lies under a hollow frame shows through it, and all of
# it is there again after a window over it goes.
set -uo pipefail
out_dir=$(dirname "$2")
probe="$out_dir/sprite_surface_probe"
source "$(dirname "$0")/lib.sh"
[ -x "$probe" ] || { echo "FAIL: no probe at $probe" >&2; exit 1; }

probe_pid=""
xev_pid=""
stop_all() {
  [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null && wait "$probe_pid" 2>/dev/null
  [ -n "$xev_pid" ] && kill "$xev_pid" 2>/dev/null && wait "$xev_pid" 2>/dev/null
  probe_pid=""; xev_pid=""
}

# A fresh desktop with COMPOSITOR (xcompmgr|none) and a plain blue root,
# once its window manager manages the screen: a window mapped while it is
# still starting may never be mapped at all. begin_desktop COMPOSITOR
begin_desktop() {
  local i
  export DESKTOP_COMPOSITOR=$1
  e2e_begin
  trap 'stop_all; e2e_cleanup' EXIT
  for i in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  xsetroot -solid '#4f7aa8'
}

# One run on a fresh desktop: run COMPOSITOR (xcompmgr|none) INPUT (through|taken)
run() {
  local compositor=$1 input=$2 name="$1-$2" i win expected
  begin_desktop "$compositor"
  # A window under the disc's path that reports the clicks it gets.
  xev -geometry 500x300+500+300 -event button >"$e2e_tmp/xev.log" 2>"$e2e_tmp/xev.err" &
  xev_pid=$!
  # 30 s: on a busy machine the window manager can take long to map it.
  for i in $(seq 1 300); do
    win=$(xdotool search --onlyvisible --name '^Event Tester$' 2>/dev/null | head -n 1)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || e2e_fail "the window under the surface did not appear on $DISPLAY: $(cat "$e2e_tmp/xev.err")"
  sleep 1
  import -window root "$e2e_tmp/desktop.png"

  local flag=""
  [ "$input" = taken ] && flag=--input-on-sprite
  "$probe" 200 700 700 400 $flag >"$e2e_tmp/probe.out" 2>"$e2e_tmp/stderr" &
  probe_pid=$!
  e2e_wait_for "$e2e_tmp/probe.out" "still " 20
  expected=composited
  [ "$compositor" = none ] && expected=shaped
  grep -qx "mode $expected" "$e2e_tmp/probe.out" || e2e_fail "$name: the surface chose $(head -n 1 "$e2e_tmp/probe.out"), expected $expected"
  read -r _ sx sy sw sh < <(grep '^still ' "$e2e_tmp/probe.out")
  sleep 1
  import -window root "$e2e_tmp/$name.png"
  cp "$e2e_tmp/$name.png" "$out_dir/sprite-surface-$name.png" 2>/dev/null || true

  # Everything but the disc's box is as it was before: no trail on the
  # desktop or on the window, and the surface covers nothing.
  local outside
  outside=$(python3 - "$e2e_tmp/desktop.png" "$e2e_tmp/$name.png" "$sx" "$sy" "$sw" "$sh" <<'PY'
import subprocess, sys
def load(path):
    w, h = map(int, subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True).stdout.split())
    return w, h, subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
w, h, a = load(sys.argv[1])
_, _, b = load(sys.argv[2])
x0, y0, bw, bh = map(int, sys.argv[3:7])
diff = 0
for y in range(h):
    row = y * w * 3
    if a[row:row + w * 3] == b[row:row + w * 3]:
        continue
    for x in range(w):
        if x0 <= x < x0 + bw and y0 <= y < y0 + bh:
            continue
        i = row + x * 3
        if a[i:i + 3] != b[i:i + 3]:
            diff += 1
print(diff)
PY
)
  [ "$outside" = 0 ] || e2e_fail "$name: $outside pixels outside the disc differ from the desktop before ($e2e_tmp/$name.png)"

  # The disc: magenta in the middle, its yellow quarter on the right (mirrored).
  pixel() { convert "$e2e_tmp/$name.png" -format "%[fx:int(255*p{$1,$2}.r)] %[fx:int(255*p{$1,$2}.g)] %[fx:int(255*p{$1,$2}.b)]" info:; }
  read -r r g b < <(pixel $((sx + sw / 2)) $((sy + sh / 2)))
  [ "$r" -gt 200 ] && [ "$g" -lt 40 ] && [ "$b" -gt 200 ] || e2e_fail "$name: the disc's middle is $r $g $b, not magenta"
  read -r r g b < <(pixel $((sx + sw - 12)) $((sy + sh / 2)))
  [ "$r" -gt 200 ] && [ "$g" -gt 180 ] && [ "$b" -lt 40 ] || e2e_fail "$name: the disc's right side is $r $g $b, not the yellow of its mirrored left"
  # Outside its round edge, in its box's corner, the window shows.
  [ "$(convert "$e2e_tmp/desktop.png" -format "%[pixel:p{$((sx + 2)),$((sy + 2))}]" info:)" = "$(convert "$e2e_tmp/$name.png" -format "%[pixel:p{$((sx + 2)),$((sy + 2))}]" info:)" ] ||
    e2e_fail "$name: the corner of the disc's box hides what is below"

  # A click on the disc.
  local before after
  before=$(grep -c ButtonPress "$e2e_tmp/xev.log")
  xdotool mousemove $((sx + sw / 2)) $((sy + sh / 2)) click 1
  sleep 1
  after=$(grep -c ButtonPress "$e2e_tmp/xev.log")
  if [ "$input" = through ]; then
    [ "$after" -gt "$before" ] || e2e_fail "$name: a click on the disc did not reach the window below"
  else
    [ "$after" -eq "$before" ] || e2e_fail "$name: a click on the disc went through, though the surface takes clicks there"
  fi
  echo "$name: ok"
  stop_all
  e2e_cleanup
  trap - EXIT
}

# The colour at X Y of a screenshot: "R G B".
pixel_at() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info:; }

# The three sprites on a fresh desktop: scene COMPOSITOR (xcompmgr|none)
scene() {
  local compositor=$1 name="$1-scene" i win x y
  begin_desktop "$compositor"
  sleep 1
  import -window root "$e2e_tmp/desktop.png"
  "$probe" scene 600 300 >"$e2e_tmp/probe.out" 2>"$e2e_tmp/stderr" &
  probe_pid=$!
  e2e_wait_for "$e2e_tmp/probe.out" "scene " 20
  read -r _ x y < <(grep '^scene ' "$e2e_tmp/probe.out")
  sleep 1
  import -window root "$e2e_tmp/$name.png"
  cp "$e2e_tmp/$name.png" "$out_dir/sprite-surface-$name.png" 2>/dev/null || true
  # Where to look, what it must be, and why (the disc at x y, the ring at
  # x+48 y above it, the green disc at x-48 y+48 on top).
  local desktop checks
  desktop=$(pixel_at "$e2e_tmp/desktop.png" $((x + 115)) $((y + 48)))
  checks="$((x + 20)) $((y + 80)) green the top disc over the bottom one, though it meets nothing that changed
$((x + 75)) $((y + 48)) magenta the bottom disc through the ring's hollow
$((x + 56)) $((y + 48)) cyan the ring over the bottom disc
$((x + 115)) $((y + 48)) desktop the desktop through the ring's hollow, where the green disc it changed from was
$((x + 8)) $((y + 8)) desktop the desktop in the bottom disc's corner"
  check_scene() {
    local shot=$1 when=$2 px py want why r g b ok
    while read -r px py want why; do
      read -r r g b < <(pixel_at "$shot" "$px" "$py")
      case $want in
        green) [ "$g" -gt 140 ] && [ "$r" -lt 60 ] && [ "$b" -lt 60 ]; ok=$? ;;
        magenta) [ "$r" -gt 200 ] && [ "$g" -lt 40 ] && [ "$b" -gt 200 ]; ok=$? ;;
        cyan) [ "$r" -lt 40 ] && [ "$g" -gt 160 ] && [ "$b" -gt 180 ]; ok=$? ;;
        desktop) [ "$r $g $b" = "$desktop" ]; ok=$? ;;
      esac
      [ "$ok" = 0 ] || e2e_fail "$name$when: at $px,$py $r $g $b is not $want: $why ($shot)"
    done <<<"$checks"
  }
  check_scene "$e2e_tmp/$name.png" ""
  # A window over the sprites, then gone: what it covered is drawn again.
  xev -geometry 300x200+$((x - 20))+$((y + 10)) >/dev/null 2>"$e2e_tmp/xev.err" &
  xev_pid=$!
  for i in $(seq 1 300); do
    win=$(xdotool search --onlyvisible --name '^Event Tester$' 2>/dev/null | head -n 1)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || e2e_fail "$name: the window over the sprites did not appear: $(cat "$e2e_tmp/xev.err")"
  sleep 1
  kill "$xev_pid"; wait "$xev_pid" 2>/dev/null; xev_pid=""
  sleep 1
  import -window root "$e2e_tmp/$name-uncovered.png"
  check_scene "$e2e_tmp/$name-uncovered.png" " after a window over it went"
  echo "$name: ok"
  stop_all
  e2e_cleanup
  trap - EXIT
}

run xcompmgr through
run xcompmgr taken
run none through
run none taken
scene xcompmgr
scene none
echo "PASS"
