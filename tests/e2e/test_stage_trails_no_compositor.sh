#!/usr/bin/env bash
# The seven walking pets of test_stage_trails.sh on a desktop without a
# compositing manager: nothing they drew on their way is left behind there
# either.
export DESKTOP_COMPOSITOR=none
exec bash "$(dirname "$0")/test_stage_trails.sh" "$@"
