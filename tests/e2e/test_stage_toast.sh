#!/usr/bin/env bash
# Switching the mode shows the toast at the top of the screen, which goes
# away again by itself.
set -uo pipefail
binary=$1
source "$(dirname "$0")/stage_lib.sh"
e2e_begin

stage_seed tiny-robot
stage_place 300 400 false
KOBALUNE_DEBUG_MODE=edit e2e_start "$binary"
sleep 5
read -r ax ay < <(stage_workarea_origin)
width=$(xdpyinfo | sed -n 's/.*dimensions: *\([0-9]*\)x.*/\1/p')
region=("$((width / 2 - 250))" "$(( ${ay:-0} + 10 ))" 500 40)

stage_grab "$e2e_tmp/before.xwd"
xdotool key ctrl+alt+l
sleep 0.6
stage_grab "$e2e_tmp/toast.xwd"
stage_differs "$e2e_tmp/before.xwd" "$e2e_tmp/toast.xwd" "${region[@]}" || e2e_fail "no toast at the top after the mode change"
# FIXME: the page removes it after 1.8 s, but on the virtual desktop the
# stage window shows the change only some seconds later; find what holds
# the repaint back.
gone=""
for i in $(seq 1 16); do
  sleep 0.5
  stage_grab "$e2e_tmp/after.xwd"
  if ! stage_differs "$e2e_tmp/before.xwd" "$e2e_tmp/after.xwd" "${region[@]}"; then gone=1; break; fi
done
[ -n "$gone" ] || e2e_fail "the toast did not go away"
echo "PASS"
