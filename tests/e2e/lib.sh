# Helpers for the end-to-end tests: a private desktop, a private home for
# Kobalune's data, and assertions that fail the test with a clear line.

e2e_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$e2e_here/../../scripts/desktop.sh"

e2e_tmp=""
e2e_app_pid=""

e2e_fail() {
  echo "FAIL: $*" >&2
  if [ -n "$e2e_tmp" ]; then
    echo "--- log (stderr) ---" >&2
    tail -n 40 "$e2e_tmp/stderr" >&2 || true
    echo "--- console (stdout) ---" >&2
    tail -n 40 "$e2e_tmp/stdout" >&2 || true
  fi
  exit 1
}

# The GTK and GLib criticals in the program's logs (stderr, and any earlier
# run's log a test moved aside as stderr.*): each is a misuse of the toolkit.
# A test may name criticals it tolerates, as an extended regular expression
# in e2e_tolerated_criticals, when it checks what they would break itself.
e2e_tolerated_criticals=""
e2e_criticals() {
  [ -n "$e2e_tmp" ] || return 0
  grep -h -- '-CRITICAL \*\*' "$e2e_tmp"/stderr* 2>/dev/null \
    | { if [ -n "$e2e_tolerated_criticals" ]; then grep -v -E -- "$e2e_tolerated_criticals"; else cat; fi; } | head -n 5
}

e2e_cleanup() {
  if [ -n "$e2e_app_pid" ]; then
    kill "$e2e_app_pid" 2>/dev/null || true
    wait "$e2e_app_pid" 2>/dev/null || true
  fi
  desktop_stop
  # A test that passed in every other way still fails on a critical.
  local criticals
  criticals=$(e2e_criticals)
  if [ -n "$criticals" ]; then
    echo "FAIL: the program logged criticals:" >&2
    echo "$criticals" >&2
  fi
  if [ -n "$e2e_tmp" ] && [ -z "${E2E_KEEP:-}" ]; then
    rm -rf "$e2e_tmp"
  fi
  if [ -n "$criticals" ]; then
    exit 1
  fi
}

# Sets up the private folders and the desktop.
e2e_begin() {
  e2e_tmp=$(mktemp -d /tmp/kobalune-e2e.XXXXXX)
  export XDG_DATA_HOME="$e2e_tmp/data"
  export XDG_CONFIG_HOME="$e2e_tmp/config"
  export XDG_RUNTIME_DIR="$e2e_tmp/runtime"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  # The program talks to its product server at start and at exit. Tests never
  # reach a real one: unless a test points it at its fake server, it gets a
  # loopback port where nothing listens, so every request is refused at once.
  local data="$XDG_DATA_HOME/app.kobalune.desktop"
  mkdir -p "$data"
  chmod 700 "$data"
  printf '{\n  "apiBaseUrl": "http://127.0.0.1:9"\n}' >"$data/settings.json"
  if [ "$(id -u)" -eq 0 ]; then
    export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
  fi
  export LIBGL_ALWAYS_SOFTWARE=1
  # No web process joins the accessibility bus that a test's session bus
  # starts: no test reads it, and a web process ending while it is joined
  # now and then trips a GLib critical inside GIO's D-Bus code (1 test in 4
  # with seven walking pets on a loaded machine; none without the bus).
  export WEBKIT_A11Y_BUS_ADDRESS=
  trap e2e_cleanup EXIT
  desktop_start || e2e_fail "no virtual desktop"
}

# Starts the binary in the background: e2e_start BINARY [ARGS...]
e2e_start() {
  "$@" >"$e2e_tmp/stdout" 2>"$e2e_tmp/stderr" &
  e2e_app_pid=$!
}

# Whether a fixed string shows up in a file within the time; fails the test
# if the program ends without it: e2e_appears FILE TEXT SECONDS
e2e_appears() {
  local file=$1 text=$2 seconds=$3 i
  for i in $(seq 1 $((seconds * 10))); do
    if grep -qF -- "$text" "$file" 2>/dev/null; then return 0; fi
    if [ -n "$e2e_app_pid" ] && ! kill -0 "$e2e_app_pid" 2>/dev/null; then
      grep -qF -- "$text" "$file" 2>/dev/null && return 0
      e2e_fail "the program ended before '$text' appeared in $(basename "$file")"
    fi
    sleep 0.1
  done
  return 1
}

# Waits until a fixed string shows up in a file: e2e_wait_for FILE TEXT SECONDS
e2e_wait_for() {
  e2e_appears "$@" || e2e_fail "'$2' did not appear in $(basename "$1") within ${3}s"
}

# Waits for the program to end and sets e2e_exit_code: e2e_wait_exit SECONDS
e2e_wait_exit() {
  local seconds=$1 i
  for i in $(seq 1 $((seconds * 10))); do
    if ! kill -0 "$e2e_app_pid" 2>/dev/null; then
      wait "$e2e_app_pid"
      e2e_exit_code=$?
      e2e_app_pid=""
      return 0
    fi
    sleep 0.1
  done
  e2e_fail "the program did not end within ${seconds}s"
}

# Fails unless the program's own last log line is "bye": the exit sequence
# ran to its end. The web processes share stderr and may still print after
# it, so only the program's lines count.
e2e_expect_bye() {
  local last
  last=$(grep '^\[kobalune ' "$e2e_tmp/stderr" | tail -n 1)
  case "$last" in
    "[kobalune "*"] bye") ;;
    *) e2e_fail "the last log line is '$last', expected bye" ;;
  esac
}

# Runs the binary in the foreground of the test until it quits by itself
# (KOBALUNE_DEBUG_QUIT_AFTER) and fails unless it ended with code 0:
# e2e_run_until_quit BINARY [ARGS...]
e2e_run_until_quit() {
  e2e_start "$@"
  e2e_wait_exit 40
  [ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code, expected 0"
}

# Waits until a mapped top-level window titled Kobalune exists.
e2e_wait_for_window() {
  local i
  for i in $(seq 1 100); do
    if xdotool search --onlyvisible --name '^Kobalune$' >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  e2e_fail "no window titled Kobalune"
}

# Prints the id of the last mapped window whose title matches the pattern,
# waiting up to 30 seconds for one: e2e_find_window PATTERN
e2e_find_window() {
  local id i
  # 30 s: under load a native dialog can take several seconds to map.
  for i in $(seq 1 300); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -n 1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}

# Gives the keyboard focus to the window titled Kobalune.
e2e_focus_library() {
  local id
  id=$(e2e_find_window '^Kobalune$') || e2e_fail "no window titled Kobalune"
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || xdotool windowfocus --sync "$id"
  sleep 0.3
}

# A key that reaches a native file dialog's widget before GTK realized it is
# lost with this critical: GTK's own race with input faster than a person's,
# not the program's. The tests that type into the dialog tolerate it, since
# they check the paths the page got, which a lost key would change.
e2e_dialog_key_critical="gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT \\(widget, event\\)' failed"

# In a native file dialog, opens the location entry (Ctrl+L) and returns
# once it shows: e2e_open_location_entry WINDOW. GTK gives the entry the
# focus before the entry is realized, which happens on a later frame; keys
# typed in between are lost, with a "gtk_widget_event" critical each. A
# person types once they see the entry: the dialog, drawn whole (two looks
# in a row alike), changes after Ctrl+L, then holds still again.
e2e_open_location_entry() {
  local window=$1 shot="$e2e_tmp/dialog" i changed=""
  e2e_tolerated_criticals=$e2e_dialog_key_critical
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  import -window "$window" "$shot-before.png" 2>/dev/null
  for i in $(seq 1 50); do
    sleep 0.2
    import -window "$window" "$shot-now.png" 2>/dev/null || continue
    compare -metric AE "$shot-before.png" "$shot-now.png" null: 2>/dev/null && break
    cp "$shot-now.png" "$shot-before.png"
  done
  e2e_keys ctrl+l
  for i in $(seq 1 100); do
    sleep 0.2
    import -window "$window" "$shot-now.png" 2>/dev/null || continue
    if [ -z "$changed" ]; then
      compare -metric AE "$shot-before.png" "$shot-now.png" null: 2>/dev/null || changed=1
    elif compare -metric AE "$shot-last.png" "$shot-now.png" null: 2>/dev/null; then
      break
    fi
    cp "$shot-now.png" "$shot-last.png"
  done
  # Unchanged all along: the entry was there already, with the focus.
  sleep 0.3
}

# Types into the focused window: e2e_keys KEY... / e2e_type TEXT
e2e_keys() { xdotool key --delay 60 "$@"; }

# Skips a first run's welcome from the keyboard ("I'll look around first" has
# the focus) and waits until the settings hold it, then a moment more for the
# library under it to be laid out: e2e_skip_welcome
e2e_skip_welcome() {
  local settings="$XDG_DATA_HOME/app.kobalune.desktop/settings.json" _
  e2e_keys Return
  for _ in $(seq 1 300); do
    grep -q '"onboardingDone": true' "$settings" 2>/dev/null && { sleep 1; return 0; }
    sleep 0.1
  done
  e2e_fail "the welcome was not skipped within 30 s"
}
e2e_type() { xdotool type --delay 30 -- "$1"; }

# The drawn boxes of the overlays in overlays.json, by the one box rule
# (baseSize when both sides are numbers above 0, else the source's size, else
# 200 x 200; the longer side is the overlay's size).
e2e_box_script='
import json, sys
store, slug, form = sys.argv[1], sys.argv[2], sys.argv[3]
for o in json.load(open(store))["overlays"]:
    if slug and o["source"]["slug"] != slug:
        continue
    src = o["source"]
    base = src["character"].get("baseSize") if isinstance(src["character"], dict) else None
    bw = bh = 0
    if isinstance(base, dict):
        bw, bh = base.get("width", 0), base.get("height", 0)
    if not (isinstance(bw, (int, float)) and isinstance(bh, (int, float)) and bw > 0 and bh > 0):
        bw, bh = src["width"], src["height"]
    if not (bw > 0 and bh > 0):
        bw, bh = 200, 200
    s = o["size"]
    w, h = (s, s * bh / bw) if bw >= bh else (s * bw / bh, s)
    if form == "all":
        print(src["slug"], o["x"], o["y"], w, h, o["displayId"])
        continue
    values = (o["x"], o["y"], w, h)
    print(*(int(v) for v in values) if form == "int" else values)
    break
'

# Prints "x y width height" of one overlay, the first unless a slug is given;
# "int" rounds down to whole pixels: e2e_overlay_box STORE [SLUG] [int]
e2e_overlay_box() { python3 -c "$e2e_box_script" "$1" "${2:-}" "${3:-}"; }

# Prints "slug x y width height displayId", one line per overlay: e2e_overlay_boxes STORE
e2e_overlay_boxes() { python3 -c "$e2e_box_script" "$1" "" all; }

# Once a sheet is open (the window's light sidebar at X,Y is dimmed by its
# backdrop), prints "x y" of the middle of the widest bar of the primary blue
# on the screen: a sheet's add button. Fails otherwise:
# e2e_find_primary_button PNG X Y
e2e_find_primary_button() {
  local size
  size=$(identify -format '%w %h' "$1") || return 1
  convert "$1" -depth 8 "rgb:$1.rgb" || return 1
  python3 - "$1.rgb" $size "$2" "$3" <<'PY'
import sys
path, width, height, px, py = sys.argv[1], *map(int, sys.argv[2:6])
data = open(path, "rb").read()
if sum(data[(py * width + px) * 3 + k] for k in range(3)) > 3 * 160:
    sys.exit(1)
import re
# The primary blue #1660d0, give or take 14 in each channel, 120 pixels or more in a row.
bar = re.compile(rb"(?:[\x08-\x24][\x52-\x6e][\xc2-\xde]){120,}")
best = []  # (length, row, start)
stride = width * 3
for row in range(height):
    line = data[row * stride:(row + 1) * stride]
    for match in bar.finditer(line):
        start = match.start() + (-match.start()) % 3
        length = (match.end() - start) // 3
        if length >= 120:
            best.append((length, row, start // 3))
if not best:
    sys.exit(1)
longest = max(length for length, _, _ in best)
rows = [(row, start, length) for length, row, start in best if length >= 0.9 * longest]
row, start, length = rows[len(rows) // 2]
print(start + length // 2, row)
PY
}

e2e_fake_pid=""

# Stops the fake product server, if one runs.
e2e_stop_fake_server() {
  [ -n "$e2e_fake_pid" ] || return 0
  kill "$e2e_fake_pid" 2>/dev/null
  wait "$e2e_fake_pid" 2>/dev/null
  e2e_fake_pid=""
}

# Starts the fake product server (in place of one already running) with its
# request log in $e2e_tmp/requests.jsonl, stopped again at exit, and sets
# fake_port and fake_requests: e2e_start_fake_server SERVER_BINARY [ARGS...]
e2e_start_fake_server() {
  local server=$1 i
  shift
  e2e_stop_fake_server
  fake_requests="$e2e_tmp/requests.jsonl"
  rm -f "$e2e_tmp/fake.port"
  "$server" --log "$fake_requests" "$@" >"$e2e_tmp/fake.port" 2>"$e2e_tmp/fake.stderr" &
  e2e_fake_pid=$!
  trap 'e2e_stop_fake_server; e2e_cleanup' EXIT
  for i in $(seq 1 50); do
    [ -s "$e2e_tmp/fake.port" ] && break
    sleep 0.1
  done
  fake_port=$(head -n 1 "$e2e_tmp/fake.port")
  [ -n "$fake_port" ] || e2e_fail "the fake server did not report its port"
}

# Waits until the overlay of a slug is drawn where overlays.json puts it: its
# box differs from the same box of a screenshot taken before the add. Leaves
# the last screenshot in $e2e_tmp/stage.png: e2e_wait_drawn STORE SLUG BEFORE_PNG
e2e_wait_drawn() {
  local store=$1 slug=$2 before=$3 ox oy ow oh region changed=0
  read -r ox oy ow oh < <(e2e_overlay_box "$store" "$slug" int) || e2e_fail "no box for $slug"
  region="${ow}x${oh}+${ox}+${oy}"
  convert "$before" -crop "$region" +repage "$e2e_tmp/before-box.png"
  for _ in $(seq 1 20); do
    sleep 1
    import -window root "$e2e_tmp/stage.png" || e2e_fail "no screenshot of the desktop"
    convert "$e2e_tmp/stage.png" -crop "$region" +repage "$e2e_tmp/after-box.png"
    changed=$(compare -metric AE -fuzz 5% "$e2e_tmp/before-box.png" "$e2e_tmp/after-box.png" null: 2>&1)
    [ "${changed%%.*}" -gt $((ow * oh / 20)) ] 2>/dev/null && return 0
  done
  e2e_fail "nothing new drawn in $slug's box $region ($changed pixels changed)"
}
