#!/usr/bin/env bash
# Characters named in KOBALUNE_DEBUG_ADD go on screen side by side at start,
# reach overlays.json, and are still there, unmoved, after a restart.
set -uo pipefail
binary=$1
source "$(dirname "$0")/lib.sh"
e2e_begin

data="$XDG_DATA_HOME/app.kobalune.desktop"
store="$data/overlays.json"

run_until_quit() {
  e2e_run_until_quit "$binary"
  grep -qF "KOBALUNE_DEBUG_QUIT_AFTER → quitting" "$e2e_tmp/stderr" || e2e_fail "no quit line"
}

# One line per overlay: slug x y width height displayId.
overlay_boxes() { e2e_overlay_boxes "$store"; }

export KOBALUNE_DEBUG_QUIT_AFTER=6
KOBALUNE_DEBUG_ADD="sleepy-cat, tiny-robot,sleepy-cat" run_until_quit
grep -qF "overlay added: sleepy-cat (" "$e2e_tmp/stderr" || e2e_fail "sleepy-cat was not added"
grep -qF "overlay added: tiny-robot (" "$e2e_tmp/stderr" || e2e_fail "tiny-robot was not added"
[ "$(grep -cF "overlay added: " "$e2e_tmp/stderr")" -eq 2 ] || e2e_fail "a slug named twice was added twice"
grep -qF "KOBALUNE_DEBUG_ADD" "$e2e_tmp/stderr" && e2e_fail "the hook logged a failure"

first=$(overlay_boxes) || e2e_fail "overlays.json does not parse"
echo "$first"
python3 - "$first" <<'PY' || e2e_fail "the two characters are not side by side"
import sys
rows = [line.split() for line in sys.argv[1].splitlines()]
assert sorted(r[0] for r in rows) == ["sleepy-cat", "tiny-robot"], rows
(_, ax, ay, aw, ah, ad), (_, bx, by, bw, bh, bd) = [(r[0], *map(float, r[1:5]), r[5]) for r in rows]
assert ad == bd, "different displays"
# Next to each other: both stand on the same bottom line (their heights may
# differ), and the robot, added second, moved left off the cat's spot. The
# column step is 0.8 of a box plus 12, so neighbouring boxes may share a
# transparent strip, but neither stands within half a box of the other.
assert ay + ah == by + bh, "not on one row"
assert bx < ax, "the second character is not to the left of the first"
assert abs(bx - ax) >= bw / 2, "the second character stands on the first"
PY

# A restart without the hook keeps both where they were.
unset KOBALUNE_DEBUG_ADD
run_until_quit
grep -qF "overlay added: " "$e2e_tmp/stderr" && e2e_fail "the restart added a character"
second=$(overlay_boxes) || e2e_fail "overlays.json does not parse after the restart"
[ "$first" = "$second" ] || e2e_fail "the overlays changed across the restart: '$first' then '$second'"

echo "PASS"
