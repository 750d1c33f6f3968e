#!/usr/bin/env bash
# MiniBrowser for a page-test session that asks for reduced motion
# (--kobalune-reduced-motion): WebKitGTK follows GTK's animation setting, so
# the browser runs with a GTK configuration that turns animations off. run.sh
# prepares that configuration and names the browser.
set -euo pipefail
args=()
for arg in "$@"; do
  if [ "$arg" = "--kobalune-reduced-motion" ]; then
    export XDG_CONFIG_HOME="$KOBALUNE_STILL_CONFIG"
  else
    args+=("$arg")
  fi
done
exec "$KOBALUNE_MINIBROWSER" "${args[@]}"
