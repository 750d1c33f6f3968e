#!/usr/bin/env bash
# Runs the library page's tests in WebKitGTK, the program's own web engine:
# builds the page, serves it on 127.0.0.1, starts a private virtual display
# and WebKitWebDriver (which drives MiniBrowser), then runs the tests with
# node's test runner. Everything it starts is stopped again by process id.
#
#   tests/engine/library/run.sh [TEST_FILE...]    (default: every *.test.mjs here)
#
# KOBALUNE_PAGE_DIST=DIR tests an existing build instead of building one,
# KOBALUNE_TEST_PAGES=DIR takes the test pages built already;
# KOBALUNE_PAGE_SHOTS=DIR keeps the screenshots the tests take;
# KOBALUNE_PAGE_DRAWING=PROGRAM tells how the program's views draw here
# (default build/tests/page_drawing).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
source "$root/scripts/desktop.sh"

minibrowser=$(dpkg -L libwebkit2gtk-4.1-0 2>/dev/null | grep '/MiniBrowser$' | head -n 1 || true)
if [ -z "$minibrowser" ] || ! command -v WebKitWebDriver >/dev/null; then
  echo "FAIL: the page tests need MiniBrowser and WebKitWebDriver (scripts/deps.sh test installs them)" >&2
  exit 1
fi

out=$(mktemp -d /tmp/kobalune-page.XXXXXX)
cleanup() {
  desktop_stop
  # The browser's helper processes may still be writing their caches as they
  # end: try again briefly, and never fail the run over a temporary folder.
  local attempt
  for attempt in 1 2 3 4 5; do
    rm -rf "$out" 2>/dev/null && return 0
    sleep 0.2
  done
  echo "warning: could not remove $out" >&2
}
trap cleanup EXIT

dist=${KOBALUNE_PAGE_DIST:-}
if [ -z "$dist" ]; then
  dist="$out/dist"
  (cd "$root/web" && node_modules/.bin/vite build --outDir "$dist" >"$out/build.log" 2>&1) || {
    cat "$out/build.log" >&2
    echo "FAIL: the library page did not build" >&2
    exit 1
  }
fi

# The pages that exist only for the tests, built from pages/ against the
# page's own modules (KOBALUNE_TEST_PAGES=DIR takes them built already).
pages=${KOBALUNE_TEST_PAGES:-}
if [ -z "$pages" ]; then
  pages="$out/pages"
  (cd "$root/web" && node_modules/.bin/vite build --config "$here/pages/vite.config.mjs" --outDir "$pages" >"$out/pages.log" 2>&1) || {
    cat "$out/pages.log" >&2
    echo "FAIL: the test pages did not build" >&2
    exit 1
  }
fi

# Waits until a file has a first line, and prints it.
first_line() {
  local i
  for i in $(seq 1 100); do
    if [ -s "$1" ]; then head -n 1 "$1"; return 0; fi
    sleep 0.1
  done
  return 1
}

node "$here/server.mjs" "$dist" "$pages" >"$out/server.port" 2>"$out/server.log" &
desktop_adopt $!
port=$(first_line "$out/server.port") || { cat "$out/server.log" >&2; echo "FAIL: the page server did not start" >&2; exit 1; }

if [ "$(id -u)" -eq 0 ]; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
export LIBGL_ALWAYS_SOFTWARE=1
# MiniBrowser draws as the program's page views do on this machine, asked
# of the program's own reading of it (tests/support/page_drawing.cpp): where
# GL runs on the CPU (Mesa told to draw in software, as here, or no DRM
# render node for a GPU) without compositing, since Mesa's software
# rasterizer costs several cores and has crashed WebKit's compositor threads
# in the middle of a run. Where a GPU draws, WebKit's default stays.
drawing_probe=${KOBALUNE_PAGE_DRAWING:-$root/build/tests/page_drawing}
drawing=$("$drawing_probe" 2>/dev/null) || {
  echo "FAIL: $drawing_probe did not say how the program's views draw here (build with --tests, or set KOBALUNE_PAGE_DRAWING)" >&2
  exit 1
}
case "$drawing" in
  direct)
    export WEBKIT_DISABLE_COMPOSITING_MODE=1
    echo "MiniBrowser draws without compositing (GL runs on the CPU here)" ;;
  composited)
    unset WEBKIT_DISABLE_COMPOSITING_MODE
    echo "MiniBrowser draws composited" ;;
  *)
    echo "FAIL: $drawing_probe answered '$drawing'" >&2
    exit 1 ;;
esac
# Each page that MiniBrowser reports crashed is written here (harness.mjs).
export KOBALUNE_PAGE_CRASH_LOG="$out/crashes.log"
: >"$KOBALUNE_PAGE_CRASH_LOG"
export XDG_RUNTIME_DIR="$out/runtime" XDG_CONFIG_HOME="$out/config" XDG_DATA_HOME="$out/data" XDG_CACHE_HOME="$out/cache"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
# What minibrowser.sh needs for a session that asks for reduced motion: the
# browser itself, and a GTK configuration with the animations turned off.
export KOBALUNE_MINIBROWSER="$minibrowser"
export KOBALUNE_STILL_CONFIG="$out/still-config"
mkdir -p "$KOBALUNE_STILL_CONFIG/gtk-3.0"
printf '[Settings]\ngtk-enable-animations=false\n' >"$KOBALUNE_STILL_CONFIG/gtk-3.0/settings.ini"
DESKTOP_SIZE=${DESKTOP_SIZE:-1280x800x24} desktop_start || { echo "FAIL: no virtual desktop" >&2; exit 1; }

# The driver takes its port on the command line: pick a free one, and try
# another if someone took it in the meantime.
driver_port=""
for attempt in 1 2 3; do
  candidate=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); });')
  WebKitWebDriver --port="$candidate" --host=127.0.0.1 >"$out/driver.log" 2>&1 &
  pid=$!
  for i in $(seq 1 50); do
    if node -e 'require("http").get(process.argv[1], (r) => process.exit(r.statusCode === 200 ? 0 : 1)).on("error", () => process.exit(1))' "http://127.0.0.1:$candidate/status" 2>/dev/null; then
      driver_port=$candidate
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$driver_port" ]; then desktop_adopt "$pid"; break; fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
[ -n "$driver_port" ] || { cat "$out/driver.log" >&2; echo "FAIL: WebKitWebDriver did not start" >&2; exit 1; }

export KOBALUNE_PAGE_BASE="http://127.0.0.1:$port"
export KOBALUNE_WEBDRIVER_URL="http://127.0.0.1:$driver_port"
export KOBALUNE_PAGE_SHOTS="${KOBALUNE_PAGE_SHOTS:-$out/shots}"

if [ $# -eq 0 ]; then
  set -- "$here"/*.test.mjs
fi
# One browser at a time: the tests share the display and the driver.
status=0
node --test --test-concurrency=1 "$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "--- driver log ---" >&2
  tail -n 20 "$out/driver.log" >&2 || true
fi
# The crashes a test ran into, and every one MiniBrowser saw (its stderr is
# in the driver's log), also of a page no test was waiting on.
crashes=$(wc -l <"$KOBALUNE_PAGE_CRASH_LOG")
seen=$(grep -c "WebProcess CRASHED" "$out/driver.log" || true)
echo "MiniBrowser pages crashed: $crashes (web processes MiniBrowser saw crash: $seen)"
if [ "$crashes" -gt 0 ] || [ "$seen" -gt 0 ]; then
  cat "$KOBALUNE_PAGE_CRASH_LOG" >&2
  grep -iE "crash|signal|swrast|segfault|abort" "$out/driver.log" | tail -n 20 >&2 || true
  # A crash fails the run even where every test went on and passed.
  echo "FAIL: MiniBrowser's web process crashed or hung during the run" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
