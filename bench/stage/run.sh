#!/usr/bin/env bash
# Stage tick benchmark in WebKitGTK on a private virtual desktop (by hand,
# never by ctest):  bench/stage/run.sh [BUILD_DIR] [SECONDS_PER_RUN]
# BENCH_QUERY="&profile=1" also prints where the tick's time goes;
# BENCH_QUERY="&hold=50" runs one stage of 50 for the whole time, and with
# JSC_useSamplingProfiler=1 JSC_samplingProfilerTopFunctionsCount=30
# JSC_samplingProfilerPath=DIR the engine writes its own profile of the page's
# script (the functions the samples fell in) into DIR when the page closes.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../../build}
seconds=${2:-5}
runner="$build/tests/webkit_page_runner"
source "$here/../../scripts/desktop.sh"
out=$(mktemp -d /tmp/kobalune-bench.XXXXXX)
cleanup() {
  desktop_stop
  rm -rf "$out"
}
trap cleanup EXIT
(cd "$here/../../web" && node_modules/.bin/vite build --config "$here/vite.config.mjs" --outDir "$out/pages" >/dev/null)
if [ "$(id -u)" -eq 0 ]; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
export LIBGL_ALWAYS_SOFTWARE=1
desktop_start
"$runner" "$out/pages" "bench.html?seconds=$seconds${BENCH_QUERY:-}" 300
