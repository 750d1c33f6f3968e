#!/usr/bin/env bash
# Builds Kobalune with its tests and runs every test: the C++ unit and
# functional tests, the web tests and the end-to-end tests on a virtual
# desktop (each end-to-end test starts and stops its own). It also type-checks
# the pages, checks that the library page renders no markup from strings, and builds the program once as a package would (Release), so a
# break that shows only there is caught.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
began=$SECONDS
bash "$here/scripts/build.sh" --tests
echo "== build with the tests: $((SECONDS - began)) s"
source "$here/scripts/node_env.sh"

status=0
# Each step says how long it took, so the run shows where its time goes.
step() {
  local started=$SECONDS title=$1
  echo "== $1"
  shift
  "$@" || { echo "FAILED: $*" >&2; status=1; }
  echo "== $((SECONDS - started)) s: $title"
}
step "Release build (build/release)" bash "$here/scripts/build.sh" --release
step "markup lint of the library page" bash "$here/scripts/lint-markup.sh"
step "type check of the pages" bash -c 'cd "$1/web" && npm run typecheck --silent' _ "$here"
step "C++, engine and end-to-end tests (ctest)" bash -c 'cd "$1/build" && ctest --output-on-failure -j"$(nproc)" --timeout 300' _ "$here"
# The shared URL cases report how many ran; show it, as ctest keeps the output
# of passing tests to itself.
grep -h '^url cases:' "$here/build/Testing/Temporary/LastTest.log" 2>/dev/null || true
step "web tests (vitest)" bash -c 'cd "$1/web" && npm test --silent' _ "$here"
# The files, not the folder: Node 22 takes only files and globs.
step "web tests (node)" bash -c 'cd "$1" && node --test tests/web/*.test.mjs' _ "$here"
exit $status
