#!/usr/bin/env bash
# Switching the mode shows the toast at the top of the screen, which goes
# away again by itself, on time. The stage draws composited, as it does on a
# machine with a GPU: drawn directly, this WebKitGTK keeps the toast on
# screen seconds after the page removed it.
set -uo pipefail
binary=$1
source "$(dirname "$0")/stage_lib.sh"
e2e_begin

stage_seed tiny-robot
stage_place 300 400 false
KOBALUNE_STAGE_DRAWING=composited KOBALUNE_DEBUG_MODE=edit e2e_start "$binary"
e2e_wait_for "$e2e_tmp/stderr" "stage views draw composited" 20
sleep 5
read -r ax ay < <(stage_workarea_origin)
width=$(xdpyinfo | sed -n 's/.*dimensions: *\([0-9]*\)x.*/\1/p')
region=("$((width / 2 - 250))" "$(( ${ay:-0} + 10 ))" 500 40)

stage_grab "$e2e_tmp/before.xwd"
# The shortcut switches to play mode; the screenshots start once the program
# says so.
stage_shortcut_to_play
# Screenshots for ten seconds, each with the times it started and ended;
# they are compared afterwards, so the comparing does not thin them out. The
# toast comes after the mode change, so the first screenshot with it on is
# no earlier than the toast itself.
: >"$e2e_tmp/shots"
now() { date +%s%N; }
until_time=$(( $(now) + 10000000000 ))
i=0
while [ "$(now)" -lt "$until_time" ]; do
  i=$((i + 1))
  begun=$(now)
  stage_grab "$e2e_tmp/shot-$i.xwd" || continue
  echo "$begun $(now) $e2e_tmp/shot-$i.xwd" >>"$e2e_tmp/shots"
done
# The page shows the toast for 1.5 s, fades it out in 0.32 s and removes it.
# It was shown no later than the end of the first screenshot with it on, so
# every screenshot begun more than 1.82 + 0.5 s after that end must be
# without it: the screen shows the removal within half a second.
python3 - "$e2e_tmp/before.xwd" "$e2e_tmp/shots" "${region[@]}" <<'PY' || e2e_fail "the toast did not leave the screen within half a second of its removal"
import struct, sys
def region_of(path, x, y, w, h):
    data = open(path, "rb").read()
    header_size, = struct.unpack(">I", data[:4])
    fields = struct.unpack(">25I", data[:100])
    width, height, bpl, ncolors = fields[4], fields[5], fields[12], fields[19]
    pixels = data[header_size + ncolors * 12:]
    return [pixels[r * bpl + max(0, x) * 4: r * bpl + min(width, x + w) * 4] for r in range(max(0, y), min(height, y + h))]
x, y, w, h = (int(float(v)) for v in sys.argv[3:7])
before = region_of(sys.argv[1], x, y, w, h)
shots = [line.split() for line in open(sys.argv[2])]
shown = [(int(b) / 1e9, int(e) / 1e9, region_of(p, x, y, w, h) != before) for b, e, p in shots]
first = next((e for b, e, on in shown if on), None)
if first is None:
    sys.exit("no toast at the top after the mode change")
deadline = first + 1.5 + 0.32 + 0.5
late = [b - first for b, e, on in shown if on and b > deadline]
if late:
    sys.exit(f"the toast was still on the screen {late[-1]:.2f} s after it first showed")
if not any(b > deadline and not on for b, e, on in shown):
    sys.exit("no screenshot after the toast's removal")
print(f"{len(shown)} screenshots; toast on from {first:.2f}, off by {deadline:.2f}")
PY
echo "PASS"
