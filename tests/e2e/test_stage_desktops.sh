#!/usr/bin/env bash
# The stage on three desktops: openbox with xcompmgr, openbox alone and
# fluxbox alone. On each, a character in edit mode is drawn over a window
# while the desktop and the window stay visible around it; a click on an
# empty spot of the stage reaches the window below, and a right click on
# the character opens its menu and reaches nothing below.
set -uo pipefail
binary=$1
source "$(dirname "$0")/stage_lib.sh"

xev_pid=""
stop_xev() {
  [ -n "$xev_pid" ] && kill "$xev_pid" 2>/dev/null && wait "$xev_pid" 2>/dev/null
  xev_pid=""
}

e2e_begin
trap 'stop_xev; e2e_cleanup' EXIT
# The store every desktop starts from: one character standing still in edit
# mode (where it takes clicks), the first run behind it.
stage_seed sleepy-cat
stage_place 320 300 false
data="$XDG_DATA_HOME/app.kobalune.desktop"
python3 - "$(stage_store)" "$data/settings.json" <<'PY' || e2e_fail "could not write the store"
import json, sys
store, settings = sys.argv[1], sys.argv[2]
doc = json.load(open(store))
doc["mode"] = "edit"
json.dump(doc, open(store, "w"), indent=2)
s = json.load(open(settings))
s.update({"locale": "en", "onboardingDone": True})
json.dump(s, open(settings, "w"), indent=2)
PY
cp "$(stage_store)" "$e2e_tmp/overlays.seed.json"
desktop_stop
export KOBALUNE_DEBUG_LOG=

# The number of lines of the log that match a fixed string.
log_count() { grep -cF -- "$1" "$e2e_tmp/stderr"; }

# Waits until the log has more than COUNT lines with TEXT: log_more TEXT COUNT SECONDS
log_more() {
  local i
  for i in $(seq 1 $(($3 * 10))); do
    [ "$(log_count "$1")" -gt "$2" ] && return 0
    kill -0 "$e2e_app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

presses() { grep -c ButtonPress "$e2e_tmp/xev.log"; }

# Whether a popup menu is mapped on the screen.
menu_mapped() {
  local id
  for id in $(xwininfo -root -children 2>/dev/null | awk '$1 ~ /^0x/ {print $1}'); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_POPUP_MENU || continue
    xwininfo -id "$id" 2>/dev/null | grep -q IsViewable && return 0
  done
  return 1
}

# Waits until the window below has had more than COUNT presses: more_presses COUNT
more_presses() {
  local i
  for i in $(seq 1 50); do
    [ "$(presses)" -gt "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# One desktop: check_on WM COMPOSITOR
check_on() {
  local name="$1+$2" win i label bx by bw bh cx cy gx gy before colour menu hovered through
  export DESKTOP_WM=$1 DESKTOP_COMPOSITOR=$2
  desktop_start || e2e_fail "$name: no virtual desktop"
  cp "$e2e_tmp/overlays.seed.json" "$(stage_store)"
  # A grey desktop and a white window: the character is the only colour.
  xsetroot -solid '#808080'
  xev -geometry 700x450+100+120 -event button >"$e2e_tmp/xev.log" 2>"$e2e_tmp/xev.err" &
  xev_pid=$!
  win=$(e2e_find_window '^Event Tester$') || e2e_fail "$name: the window below did not appear ($(kill -0 "$xev_pid" 2>/dev/null && echo "xev runs" || echo "xev ended: $(head -c 300 "$e2e_tmp/xev.err")"))"
  xdotool mousemove 1500 60
  sleep 0.5
  import -window root "$e2e_tmp/$name.before.png"

  e2e_start "$binary"
  e2e_wait_for "$e2e_tmp/stderr" "[stage] ready stage-0-" 30
  label=$(grep -o 'stage stage-0-[a-z]* created' "$e2e_tmp/stderr" | head -n 1 | cut -d' ' -f2)
  [ -n "$label" ] || e2e_fail "$name: no stage window was created"
  read -r bx by bw bh < <(e2e_overlay_box "$(stage_store)" "" int) || e2e_fail "$name: no box for the character"
  cx=$((bx + bw / 2)); cy=$((by + bh / 2))

  # Drawn: the character's box has colour, which it had not before.
  colour=$(convert "$e2e_tmp/$name.before.png" -crop "${bw}x${bh}+${bx}+${by}" -colorspace HSL -channel G -separate -format "%[fx:mean]" info:)
  python3 -c "import sys; sys.exit(0 if float('$colour') < 0.02 else 1)" || e2e_fail "$name: the character's box has colour before the program runs ($colour)"
  for i in $(seq 1 40); do
    import -window root "$e2e_tmp/$name.png"
    colour=$(convert "$e2e_tmp/$name.png" -crop "${bw}x${bh}+${bx}+${by}" -colorspace HSL -channel G -separate -format "%[fx:mean]" info:)
    python3 -c "import sys; sys.exit(0 if float('$colour') > 0.1 else 1)" && break
    sleep 0.5
  done
  cp "$e2e_tmp/$name.png" "$(dirname "$binary")/stage-desktop-$name.png" 2>/dev/null || true
  python3 -c "import sys; sys.exit(0 if float('$colour') > 0.1 else 1)" || e2e_fail "$name: the character is not drawn (mean saturation $colour in its box)"
  # Visible around it: left, right and below the character (above it the
  # bubbles may show), the window below and the desktop are as they were.
  # A compositor blends the stage: the desktop shows right up to the
  # character. Without one the window is cut to coarse boxes around what it
  # draws (a 32-pixel grid, a step to spare), and inside them it is opaque.
  local margin=16
  [ "$2" = none ] && margin=96
  python3 - "$e2e_tmp/$name.before.png" "$e2e_tmp/$name.png" "$bx" "$by" "$bw" "$bh" "$margin" <<'PY' || e2e_fail "$name: the stage hides the desktop around the character"
import subprocess, sys
before, after = sys.argv[1], sys.argv[2]
x, y, w, h, m = map(int, sys.argv[3:8])
regions = {
    "left of it": (0, y - m, x - m, h + 2 * m),
    "right of it": (x + w + m, y - m, 1500 - (x + w + m), h + 2 * m),
    "below it": (0, y + h + m, 1500, 900 - (y + h + m)),
}
bad = []
for what, (rx, ry, rw, rh) in regions.items():
    crop = f"{rw}x{rh}+{rx}+{ry}"
    out = subprocess.run(["compare", "-metric", "AE", "(", before, "-crop", crop, ")", "(", after, "-crop", crop, ")", "null:"],
                         capture_output=True, text=True).stderr.strip()
    if out.split()[0] != "0":
        bad.append(f"{what} ({crop}): {out} pixels differ")
if bad:
    print("; ".join(bad), file=sys.stderr)
    sys.exit(1)
PY

  # A right click on the character reaches it: its menu opens, and the
  # window below gets nothing.
  before=$(presses)
  hovered=$(log_count "$label: ignore_cursor_events=false")
  xdotool mousemove "$cx" "$cy"
  log_more "$label: ignore_cursor_events=false" "$hovered" 10 || e2e_fail "$name: the stage does not take clicks on the character"
  menu_mapped && e2e_fail "$name: a menu is open before the right click"
  xdotool click 3
  menu=""
  for i in $(seq 1 100); do
    if menu_mapped; then menu=1; break; fi
    sleep 0.1
  done
  [ -n "$menu" ] || e2e_fail "$name: the right click on the character opened no menu"
  [ "$(presses)" -eq "$before" ] || e2e_fail "$name: the right click on the character reached the window below"
  xdotool key Escape

  # A click beside the character, on an empty spot of the stage, reaches
  # the window below.
  gx=$((bx - 120)); gy=$((by + bh - 20))
  through=$(log_count "$label: ignore_cursor_events=true")
  xdotool mousemove "$gx" "$gy"
  log_more "$label: ignore_cursor_events=true" "$through" 10 || e2e_fail "$name: the stage still takes clicks away from the character"
  xdotool click 1
  more_presses "$before" || e2e_fail "$name: the click on an empty spot of the stage did not reach the window below"

  kill -TERM "$e2e_app_pid"
  e2e_wait_exit 20
  [ "$e2e_exit_code" -eq 0 ] || e2e_fail "$name: exit code $e2e_exit_code"
  mv "$e2e_tmp/stderr" "$e2e_tmp/stderr.$name"
  stop_xev
  desktop_stop
  echo "$name: drawn, visible around, click-through beside it, its menu on it"
}

check_on openbox xcompmgr
check_on openbox none
check_on fluxbox none
echo "PASS"
