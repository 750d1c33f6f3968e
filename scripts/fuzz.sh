#!/usr/bin/env bash
# Fuzzes the parsers with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (installs clang first, builds in build-fuzz/).
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Runs each target (all of them by default: url stores sniff minisign semver
# deep_links accelerators) for SECONDS (default 60), starting from its
# checked-in corpus, tests/fuzz/corpus/<target>/. New inputs go to
# build-fuzz/corpus/<target>/, never into the source tree. An input that
# fails is written to build-fuzz/failures/<target>/ and the script ends
# non-zero; once the fault is fixed, check the input in as
# tests/fuzz/corpus/<target>/regress-<what>, so every test run replays it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(url stores sniff minisign semver deep_links accelerators)
fi
case "$seconds" in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS] [TARGET...]" >&2; exit 2 ;;
esac

bash "$here/scripts/deps.sh" fuzz
build="$here/build-fuzz"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKOBALUNE_FUZZ=ON -DKOBALUNE_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  failures="$build/failures/$target"
  mkdir -p "$corpus" "$failures"
  echo "== $target: ${seconds}s"
  if ! "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$failures/" "$corpus" "$here/tests/fuzz/corpus/$target" 2>"$build/fuzz-$target.log"; then
    status=1
    echo "   FAILED: see $build/fuzz-$target.log and $failures/" >&2
  fi
  grep -E '^stat::number_of_executed_units' "$build/fuzz-$target.log" | sed 's/^stat::number_of_executed_units: */   executions: /' || true
done
exit $status
