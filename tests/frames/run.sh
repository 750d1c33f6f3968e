#!/usr/bin/env bash
# Runs one program of the baker's on a private virtual desktop:
#   run.sh PROGRAM [ARGUMENT...]
# The engine test pages (tests/engine) are built first with the web folder's
# vite, under /engine/, and their folder is handed over in
# KOBALUNE_ENGINE_PAGES.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
web="$here/../../web"
source "$here/../../scripts/desktop.sh"

out=$(mktemp -d /tmp/kobalune-frames.XXXXXX)
cleanup() {
  desktop_stop
  rm -rf "$out"
}
trap cleanup EXIT

(cd "$web" && node_modules/.bin/vite build --config "$here/../engine/vite.config.mjs" --base /engine/ --outDir "$out/pages" >"$out/build.log" 2>&1) || {
  cat "$out/build.log" >&2
  echo "FAIL: the engine test pages did not build" >&2
  exit 1
}
export KOBALUNE_ENGINE_PAGES="$out/pages"

if [ "$(id -u)" -eq 0 ]; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
export LIBGL_ALWAYS_SOFTWARE=1
export XDG_RUNTIME_DIR="$out/runtime" XDG_DATA_HOME="$out/data" XDG_CACHE_HOME="$out/cache" XDG_CONFIG_HOME="$out/config"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
desktop_start || { echo "FAIL: no virtual desktop" >&2; exit 1; }
"$@"
