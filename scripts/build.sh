#!/usr/bin/env bash
# Configures and builds Kobalune in build/ (installs what is missing first).
#   scripts/build.sh           the program
#   scripts/build.sh --tests   the program and every test
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tests=OFF
level=run
if [ "${1:-}" = "--tests" ]; then
  tests=ON
  level=test
fi
bash "$here/scripts/deps.sh" "$level"
cmake -S "$here" -B "$here/build" -DKOBALUNE_BUILD_TESTS=$tests >/dev/null
cmake --build "$here/build" -j"$(nproc)"
