#!/usr/bin/env bash
# A right click on a character in edit mode opens its menu, a real popup
# menu at the pointer: choosing Size → Large with the keyboard sets the
# overlay's size to 320 in overlays.json.
set -uo pipefail
binary=$1
source "$(dirname "$0")/lib.sh"
e2e_begin

data="$XDG_DATA_HOME/app.kobalune.desktop"
store="$data/overlays.json"
printf '{\n  "apiBaseUrl": "http://127.0.0.1:9",\n  "locale": "en"\n}' >"$data/settings.json"

xdotool mousemove 700 500
KOBALUNE_DEBUG_ADD=sleepy-cat e2e_start "$binary"
e2e_wait_for "$e2e_tmp/stderr" "overlay added: sleepy-cat" 30
e2e_wait_for "$e2e_tmp/stderr" "[stage] ready stage-0-" 30
sleep 1
read -r bx by bw bh < <(e2e_overlay_box "$store" "" int)
cx=$((bx + bw / 2)); cy=$((by + bh / 2))
xdotool mousemove "$cx" "$cy"; sleep 0.5
xdotool click 3

# A menu window is mapped near the pointer.
menu_seen=""
for i in $(seq 1 50); do
  if xwininfo -root -children 2>/dev/null | grep -q '"Kobalune"\|(has no name)'; then menu_seen=1; break; fi
  sleep 0.1
done
[ -n "$menu_seen" ] || e2e_fail "no menu window"
sleep 0.5
# Size is the first entry; its submenu opens on Right, Large is its third entry.
e2e_keys Down Right Down Down Return
e2e_wait_for "$e2e_tmp/stderr" "menu action ov|" 10
grep -qE "menu action ov\|[0-9a-f-]{36}\|size\|large" "$e2e_tmp/stderr" || e2e_fail "the chosen entry was not Size → Large: $(grep 'menu action' "$e2e_tmp/stderr")"

size_in_store() {
  python3 -c 'import json,sys; print(int(json.load(open(sys.argv[1]))["overlays"][0]["size"]))' "$store" 2>/dev/null
}
for i in $(seq 1 100); do
  [ "$(size_in_store)" = "320" ] && break
  sleep 0.1
done
[ "$(size_in_store)" = "320" ] || e2e_fail "overlays.json says size $(size_in_store), expected 320"
echo "PASS"
