#!/usr/bin/env bash
# Two monitors on one screen: each display that holds a character gets a
# stage window of its own, over its own work area, and a character dragged
# from one onto the other moves to the other display's stage.
set -uo pipefail
binary=$1
source "$(dirname "$0")/lib.sh"
e2e_begin

store="$XDG_DATA_HOME/app.kobalune.desktop/overlays.json"
xrandr --setmonitor LEFT 800/211x1000/264+0+0 screen >/dev/null || e2e_fail "xrandr --setmonitor LEFT"
xrandr --setmonitor RIGHT 800/211x1000/264+800+0 none >/dev/null || e2e_fail "xrandr --setmonitor RIGHT"

# Characters go on the display under the pointer.
xdotool mousemove 100 100
export KOBALUNE_DEBUG_ADD="sleepy-cat,tiny-robot"
e2e_start "$binary"
e2e_wait_for "$e2e_tmp/stderr" "[stage] ready stage-0-" 30
sleep 1

stage_windows() { xwininfo -root -tree | grep '"Kobalune Stage"' | awk '{print $(NF-1)}' | sort; }

# The robot, added second, stands left of the cat; drag it by its middle.
rid=$(python3 -c 'import json,sys; print(next(o["id"] for o in json.load(open(sys.argv[1]))["overlays"] if o["source"]["slug"] == "tiny-robot"))' "$store")
read -r rx ry rw rh < <(e2e_overlay_box "$store" tiny-robot int)
[ -n "${rid:-}" ] || e2e_fail "the robot is not in overlays.json"
[ "$(stage_windows)" = "800x1000+0+0" ] || e2e_fail "expected one stage on LEFT, got: $(stage_windows)"

xdotool mousemove $((rx + rw / 2)) $((ry + rh / 2)); sleep 0.5
xdotool mousedown 1; sleep 0.2
for x in 500 700 900 1100 1200; do xdotool mousemove "$x" 500; sleep 0.1; done
xdotool mouseup 1
e2e_wait_for "$e2e_tmp/stderr" "overlay $rid transferred to another display" 10
e2e_wait_for "$e2e_tmp/stderr" "[stage] ready stage-1-" 30

labels=$(grep -o 'stage stage-[0-9]-[a-z]* created on [A-Z]*' "$e2e_tmp/stderr" | sort -u)
echo "$labels"
echo "$labels" | grep -q "stage-0-.* created on LEFT" || e2e_fail "no stage labelled for LEFT"
echo "$labels" | grep -q "stage-1-.* created on RIGHT" || e2e_fail "no stage labelled for RIGHT"
windows=$(stage_windows)
[ "$windows" = "$(printf '800x1000+0+0\n800x1000+800+0')" ] || e2e_fail "stage windows: $windows"

python3 - "$store" "$rid" <<'PY' || e2e_fail "the robot is not on RIGHT in overlays.json"
import json, sys, time
for _ in range(30):
    doc = json.load(open(sys.argv[1]))
    by_id = {o["id"]: o for o in doc["overlays"]}
    robot = by_id[sys.argv[2]]
    if robot["displayId"] == "RIGHT":
        others = [o["displayId"] for o in doc["overlays"] if o["id"] != sys.argv[2]]
        assert others == ["LEFT"], others
        # Centred on the drop point, 1200 - 800 on RIGHT.
        assert abs(robot["x"] + robot["size"] / 2 - 400) <= robot["size"] / 2, robot
        sys.exit(0)
    time.sleep(0.2)
sys.exit(1)
PY

kill -TERM "$e2e_app_pid"
e2e_wait_exit 20
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
echo "PASS"
