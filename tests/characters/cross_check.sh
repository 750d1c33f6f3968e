#!/usr/bin/env bash
# Runs the stage page's character runtime through the scenarios of
# tests/characters/trace.ts and replays them on the native runtime, which
# must do the same tick by tick.
#   cross_check.sh TRACE_SCRIPT CHECKER OUTPUT
set -euo pipefail
script=$1
checker=$2
output=$3
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/scripts/node_env.sh"
# Both sides read local time as UTC, so that the time-of-day spans the
# scenarios cross start where the scenarios expect them.
export TZ=UTC
node "$script" > "$output"
"$checker" "$output"
