# Helpers for the stage tests: the overlay store, screenshots, the work area.
stage_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$stage_here/lib.sh"
# The screenshots' reader (xwd.py) for the tests' Python.
export PYTHONPATH="$stage_here${PYTHONPATH:+:$PYTHONPATH}"

stage_store() { echo "$XDG_DATA_HOME/app.kobalune.desktop/overlays.json"; }

# Waits until overlays.json has not changed for 1.5 s, at most SECONDS:
# stage_store_settles SECONDS
stage_store_settles() {
  local i last="" now same=0
  for i in $(seq 1 $(($1 * 5))); do
    now=$(md5sum "$(stage_store)" 2>/dev/null)
    if [ "$now" = "$last" ]; then same=$((same + 1)); else same=0; last=$now; fi
    [ "$same" -ge 7 ] && return 0
    sleep 0.2
  done
  return 0
}

# Adds one catalog character and quits: stage_seed SLUG
stage_seed() {
  KOBALUNE_DEBUG_QUIT_AFTER=4 KOBALUNE_DEBUG_ADD="$1" e2e_start "$binary"
  e2e_wait_exit 40
  [ -f "$(stage_store)" ] || e2e_fail "no overlays.json after adding $1"
}

# Rewrites the first overlay: stage_place X Y PETMODE (true|false)
stage_place() {
  python3 - "$(stage_store)" "$1" "$2" "$3" <<'PY' || e2e_fail "could not place the overlay"
import json, sys
path, x, y, pet = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4] == "true"
doc = json.load(open(path))
o = doc["overlays"][0]
o["x"], o["y"], o["petMode"] = x, y, pet
json.dump(doc, open(path, "w"), indent=2)
PY
}

# Prints "x y width height" of the first overlay, as stored.
stage_box() { e2e_overlay_box "$(stage_store)"; }

# The work area's origin on the screen: "x y".
stage_workarea_origin() {
  xprop -root _NET_WORKAREA 2>/dev/null | sed -n 's/.*= \([0-9]*\), \([0-9]*\),.*/\1 \2/p' | head -n 1
}

# Takes a screenshot: stage_grab FILE
# xwd walks the root's windows of other visuals (the characters' ARGB
# surfaces) and fails with BadWindow when one of them goes meanwhile: it
# looks again.
stage_grab() {
  local i
  for i in 1 2 3; do
    xwd -root -silent >"$1" 2>/dev/null && [ -s "$1" ] && return 0
    sleep 0.05
  done
  xwd -root -silent >"$1"
}

# Whether a region differs between two screenshots: stage_differs A B X Y W H
stage_differs() {
  python3 - "$@" <<'PY'
import sys
from xwd import load
a, b = load(sys.argv[1]), load(sys.argv[2])
x, y, w, h = (int(float(v)) for v in sys.argv[3:7])
width, height, bpl, pa = a
pb = b[3]
for row in range(max(0, y), min(height, y + h)):
    start = row * bpl + max(0, x) * 4
    end = row * bpl + min(width, x + w) * 4
    if pa[start:end] != pb[start:end]:
        sys.exit(0)
sys.exit(1)
PY
}

# Whether two screenshots are the same away from some boxes: stage_same_outside
# BEFORE AFTER "X0 Y0 X1 Y1"... (screen pixels). Prints how many pixels
# differ and where the first is, and fails, when some do.
stage_same_outside() {
  python3 - "$@" <<'PY'
import sys
from xwd import load
width, height, bpl, before = load(sys.argv[1])
after = load(sys.argv[2])[3]
boxes = [tuple(int(float(v)) for v in box.split()) for box in sys.argv[3:]]
wrong, first = 0, None
for row in range(height):
    inside = [(x0, x1) for x0, y0, x1, y1 in boxes if y0 <= row < y1]
    a, b = before[row * bpl: row * bpl + width * 4], after[row * bpl: row * bpl + width * 4]
    if a == b:
        continue
    for col in range(width):
        if a[col * 4: col * 4 + 3] != b[col * 4: col * 4 + 3] and not any(x0 <= col < x1 for x0, x1 in inside):
            wrong += 1
            first = first or (col, row)
if wrong:
    sys.exit(f"{wrong} pixels differ (first at {first})")
PY
}

# Drags with the left button from where the pointer is, X,Y, by DX,DY in ten
# steps: stage_drag X Y DX DY
stage_drag() {
  local x=$1 y=$2 dx=$3 dy=$4 step
  xdotool mousedown 1
  for step in $(seq 1 10); do
    xdotool mousemove "$((x + step * dx / 10))" "$((y + step * dy / 10))"
    sleep 0.03
  done
  xdotool mouseup 1
}

# Waits up to 5 s for the overlay's stored place to be X,Y (within 3 px);
# fails the test with WHAT otherwise: stage_wait_place X Y WHAT
stage_wait_place() {
  local x=$1 y=$2 nx ny i
  for i in $(seq 1 50); do
    read -r nx ny _ _ < <(stage_box)
    if python3 -c "import sys; sys.exit(0 if abs($nx - ($x)) <= 3 and abs($ny - ($y)) <= 3 else 1)"; then return 0; fi
    sleep 0.1
  done
  e2e_fail "overlays.json has $nx,$ny after $3"
}

# Switches to play mode by the shortcut. A press on a bare desktop, with no
# client window focused, has been seen to go missing on a busy machine
# (test_shortcuts.sh holds the shortcuts themselves to every press): one that
# changes nothing within five seconds is made again, and the output says so.
stage_shortcut_to_play() {
  local try
  for try in 1 2 3; do
    xdotool key ctrl+alt+l
    if e2e_appears "$e2e_tmp/stderr" "mode → play" 5; then return 0; fi
    echo "press $try of ctrl+alt+l changed nothing in 5 s"
  done
  e2e_fail "ctrl+alt+l did not switch to play mode"
}

# A walking character placed by a first run that quits (its log moved
# aside), and settings that skip the welcome, in English, offline:
# stage_seed_walker
stage_seed_walker() {
  local settings="$XDG_DATA_HOME/app.kobalune.desktop/settings.json"
  stage_seed tiny-robot
  mv "$e2e_tmp/stderr" "$e2e_tmp/stderr.seed"
  python3 - "$settings" <<'PY' || e2e_fail "could not write the settings"
import json, sys
path = sys.argv[1]
settings = json.load(open(path))
settings.update({"apiBaseUrl": "http://127.0.0.1:9", "locale": "en", "onboardingDone": True})
json.dump(settings, open(path, "w"), indent=2)
PY
}

# Seconds since a time taken with now: seconds_since THEN
now() { date +%s.%N; }
seconds_since() { python3 -c 'import sys; print(f"{float(sys.argv[2]) - float(sys.argv[1]):.1f}")' "$1" "$(now)"; }

# Waits until every bake of frames the debug log (KOBALUNE_DEBUG_LOG=1) saw
# begin has ended, written or stopped, and no other began for two seconds
# (pictures are asked for one after the other); a bake's view has a web
# process of its own while it runs: stage_wait_bakes LOG SECONDS
stage_wait_bakes() {
  local log=$1 seconds=$2 i began ended quiet=0
  for i in $(seq 1 $((seconds * 10))); do
    began=$(grep -c 'frames: baking ' "$log")
    ended=$(grep -cE 'frames: wrote |baking the frames of .* stopped|writing the frames file ' "$log")
    if [ "$ended" -ge "$began" ]; then quiet=$((quiet + 1)); else quiet=0; fi
    [ "$quiet" -ge 20 ] && return 0
    sleep 0.1
  done
  return 1
}

# Waits until the frames are baked and the stage's page has the program's
# only web process, and sets stage_pid to it: stage_wait_lone_web_process LOG
stage_wait_lone_web_process() {
  local _
  stage_wait_bakes "$1" 60 || e2e_fail "the frames were not baked within 60 s"
  for _ in $(seq 1 100); do
    [ "$(stage_web_processes | wc -l)" -eq 1 ] && break
    sleep 0.1
  done
  read -r stage_pid < <(stage_web_processes)
  [ -n "$stage_pid" ] || e2e_fail "the program has no web process"
  [ "$(stage_web_processes | wc -l)" -eq 1 ] || e2e_fail "more than one web process with only the stage open once the frames were baked: $(stage_web_processes | tr '\n' ' ')"
}

# The program's processes whose command name matches a pattern (WebKit may
# start them through a sandbox, so every descendant counts; one that ended
# and is not yet reaped does not), one pid a line: program_processes REGEX
program_processes() {
  ps -e -o pid=,ppid=,stat=,comm= | awk -v root="$e2e_app_pid" -v pattern="$1" '
    { parent[$1] = $2; if ($3 !~ /^Z/) name[$1] = $4 }
    END {
      for (pid in parent) {
        for (p = parent[pid]; p != "" && p != 1 && p != 0; p = parent[p])
          if (p == root) { if (name[pid] ~ pattern) print pid; break }
      }
    }' | sort -n
}

# The program's web processes and its network processes, one pid a line.
stage_web_processes() { program_processes '^WebKitWebProces'; }
network_processes() { program_processes '^WebKitNetworkPr'; }

# How many lines hold a fixed string, and waiting for a count of them:
# count_of FILE TEXT / wait_count FILE TEXT N SECONDS
count_of() { grep -cF -- "$2" "$1" 2>/dev/null || true; }
wait_count() {
  local i
  for i in $(seq 1 $(($4 * 10))); do
    [ "$(count_of "$1" "$2")" -ge "$3" ] && return 0
    kill -0 "$e2e_app_pid" 2>/dev/null || e2e_fail "the program ended while waiting for '$2'"
    sleep 0.1
  done
  e2e_fail "'$2' did not appear $3 times within ${4}s"
}
