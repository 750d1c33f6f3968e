#!/usr/bin/env bash
# Configures and builds Kobalune (installs what is missing first).
#   scripts/build.sh            the program, in build/
#   scripts/build.sh --tests    the program and every test, in build/
#   scripts/build.sh --release  the program as a package would build it
#                               (Release, no source-tree fallbacks, warnings
#                               not fatal), in build/release/; it takes the
#                               pages from web/dist, so build those first
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
case "$mode" in
  "") level=run ;;
  --tests) level=test ;;
  --release) level=build ;;
  *) echo "usage: $0 [--tests|--release]" >&2; exit 2 ;;
esac
bash "$here/scripts/deps.sh" "$level"
source "$here/scripts/node_env.sh"

if [ "$mode" = "--release" ]; then
  cmake -S "$here" -B "$here/build/release" -DCMAKE_BUILD_TYPE=Release \
    -DKOBALUNE_DEVELOPER_BUILD=OFF -DKOBALUNE_BUILD_TESTS=OFF -DKOBALUNE_BUILD_WEB=OFF >/dev/null
  cmake --build "$here/build/release" --target kobalune -j"$(nproc)"
  exit 0
fi
tests=OFF
if [ "$mode" = "--tests" ]; then tests=ON; fi
cmake -S "$here" -B "$here/build" -DKOBALUNE_BUILD_TESTS=$tests >/dev/null
cmake --build "$here/build" -j"$(nproc)"
