#!/usr/bin/env bash
# Runs one program of the baker's on a private virtual desktop:
#   run.sh PROGRAM [ARGUMENT...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/desktop.sh"

out=$(mktemp -d /tmp/kobalune-frames.XXXXXX)
cleanup() {
  desktop_stop
  rm -rf "$out"
}
trap cleanup EXIT

if [ "$(id -u)" -eq 0 ]; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
export LIBGL_ALWAYS_SOFTWARE=1
export XDG_RUNTIME_DIR="$out/runtime" XDG_DATA_HOME="$out/data" XDG_CACHE_HOME="$out/cache" XDG_CONFIG_HOME="$out/config"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
desktop_start || { echo "FAIL: no virtual desktop" >&2; exit 1; }
"$@"
