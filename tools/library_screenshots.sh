#!/usr/bin/env bash
# Takes the README's pictures of the library window's home, a list, a
# category, the detail sheet, the on-screen controls, the settings, the
# first-run welcome and GIF search, in the light and the dark theme
# (docs/library-*.png), in WebKitGTK against the fake product server.
# Needs the build's fake product server (scripts/build.sh --tests).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
shots=$(mktemp -d /tmp/kobalune-library-shots.XXXXXX)
trap 'rm -rf "$shots"' EXIT
KOBALUNE_PAGE_SHOTS="$shots" "$here/tests/engine/library/run.sh" "$here/tests/engine/library/views-screenshots.mjs"
cp "$shots"/library-*.png "$here/docs/"
ls "$here"/docs/library-*.png
