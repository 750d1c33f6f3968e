#!/usr/bin/env bash
# Builds the pages that exist only for the engine tests, once for a whole
# ctest run: build_pages.sh OUT writes OUT/engine (the engine test pages)
# and OUT/library (the library page's test pages). The tests then take them
# from KOBALUNE_ENGINE_PAGES and KOBALUNE_TEST_PAGES instead of each building
# its own; Vite refuses a second build of the project while one runs, so
# tests side by side could not all build.
set -euo pipefail
out=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
web="$here/../../web"
rm -rf "$out"
mkdir -p "$out"
build() {
  (cd "$web" && node_modules/.bin/vite build --config "$1" --outDir "$2" >"$out/$3.log" 2>&1) || {
    cat "$out/$3.log" >&2
    echo "FAIL: the $3 test pages did not build" >&2
    exit 1
  }
}
build "$here/vite.config.mjs" "$out/engine" engine
build "$here/library/pages/vite.config.mjs" "$out/library" library
echo "built the engine test pages into $out"
