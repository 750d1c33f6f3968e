#!/usr/bin/env bash
# Runs one engine test page in WebKitGTK on a private virtual desktop:
#   run.sh RUNNER PAGE
# The pages are built from tests/engine with the web folder's vite.
set -euo pipefail
runner=$1
page=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
web="$here/../../web"
source "$here/../../scripts/desktop.sh"

out=$(mktemp -d /tmp/kobalune-engine.XXXXXX)
cleanup() {
  desktop_stop
  rm -rf "$out"
}
trap cleanup EXIT

# KOBALUNE_ENGINE_PAGES=DIR takes pages built already (build_pages.sh).
pages=${KOBALUNE_ENGINE_PAGES:-}
if [ -z "$pages" ]; then
  pages="$out/pages"
  (cd "$web" && node_modules/.bin/vite build --config "$here/vite.config.mjs" --outDir "$pages" >"$out/build.log" 2>&1) || {
    cat "$out/build.log" >&2
    echo "FAIL: the engine test pages did not build" >&2
    exit 1
  }
fi
if [ "$(id -u)" -eq 0 ]; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
export LIBGL_ALWAYS_SOFTWARE=1
export XDG_RUNTIME_DIR="$out/runtime"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
desktop_start || { echo "FAIL: no virtual desktop" >&2; exit 1; }
status=0
"$runner" "$pages" "$page" 90 || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: $page (status $status)" >&2
fi
exit "$status"
