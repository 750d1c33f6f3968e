#!/usr/bin/env bash
# Builds Kobalune with its tests and runs every test: the C++ unit and
# functional tests, the web tests and the end-to-end tests on a virtual
# desktop (each end-to-end test starts and stops its own).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh" --tests

status=0
(cd "$here/build" && ctest --output-on-failure -j"$(nproc)" --timeout 300) || status=1
(cd "$here/web" && npm test --silent) || status=1
(cd "$here" && node --test tests/web/) || status=1
exit $status
