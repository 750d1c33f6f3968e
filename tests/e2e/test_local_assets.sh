#!/usr/bin/env bash
# The user's own GIF: imported through the command, put on screen as an
# overlay with the source "local:" + its id, drawn on the stage; deleting the
# asset takes the overlay and the file away.
set -uo pipefail
binary=$1
probe="$(dirname "$2")/command_probe"
source "$(dirname "$0")/lib.sh"
e2e_begin
[ -x "$probe" ] || e2e_fail "no probe at $probe"

data="$XDG_DATA_HOME/app.kobalune.desktop"
store="$data/overlays.json"
gif="$e2e_tmp/wave.gif"
# Two saturated frames, so that the stage's pixels are easy to tell apart
# from the grey desktop and the white library window.
convert -size 160x120 -delay 40 xc:'#ff6a00' xc:'#e0002a' -loop 0 "$gif" || e2e_fail "could not make the GIF"

script="$e2e_tmp/script.jsonl"
cat >"$script" <<JSON
{"cmd": "import_local_file", "args": {"path": "$gif", "name": "My wave"}, "as": "asset"}
{"cmd": "add_overlay", "args": {"input": {"source": {"assetId": "local:{{asset.id}}", "slug": "{{asset.id}}", "name": "{{asset.name}}", "assetType": "{{asset.assetType}}", "origin": "local", "character": {"states": {"idle": {"animation": {"type": "image", "src": "{{asset.path}}"}}}}, "width": "{{asset.width}}", "height": "{{asset.height}}"}}}, "as": "overlay"}
{"wait": 6}
{"cmd": "delete_local_asset", "args": {"id": "{{asset.id}}"}}
JSON

KOBALUNE_PROBE_SCRIPT="$script" e2e_start "$probe"
e2e_wait_for "$e2e_tmp/stderr" "probe: import_local_file ok" 30
grep -q "probe: import_local_file ok" "$e2e_tmp/stderr" || e2e_fail "the import failed"
e2e_wait_for "$e2e_tmp/stderr" "probe: add_overlay " 30
grep -q "probe: add_overlay ok" "$e2e_tmp/stderr" || e2e_fail "adding the overlay failed: $(grep 'probe: add_overlay' "$e2e_tmp/stderr")"
copy=$(find "$data/library" -type f | head -n 1)
[ -n "$copy" ] || e2e_fail "no copy in the library folder"
cmp -s "$copy" "$gif" || e2e_fail "the library copy differs from the file"
e2e_wait_for "$e2e_tmp/stderr" "[stage] ready stage-0-" 30
sleep 2

python3 -c 'import json,sys; assert json.load(open(sys.argv[1]))["overlays"][0]["source"]["assetId"].startswith("local:")' "$store" \
  || e2e_fail "overlays.json has no local overlay"
read -r bx by bw bh < <(e2e_overlay_box "$store" "" int)
read -r wx wy < <(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | awk '{print $1, $2}')
import -window root "$e2e_tmp/shot.png"
cp "$e2e_tmp/shot.png" "$(dirname "$binary")/local-asset.png" 2>/dev/null || true
# The middle of the box is one of the GIF's two colours.
red=$(convert "$e2e_tmp/shot.png" -crop "$((bw / 2))x$((bh / 2))+$((wx + bx + bw / 4))+$((wy + by + bh / 4))" -format "%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]" info:)
python3 -c "r, g, b = map(float, '$red'.split()); exit(0 if r > 0.8 and b < 0.3 else 1)" || e2e_fail "the GIF is not drawn in its box (mean colour $red)"

e2e_wait_for "$e2e_tmp/stderr" "probe: delete_local_asset " 30
grep -q "probe: delete_local_asset ok" "$e2e_tmp/stderr" || e2e_fail "deleting failed: $(grep 'probe: delete_local_asset' "$e2e_tmp/stderr")"
[ -e "$copy" ] && e2e_fail "the library copy is still there"
[ -e "$gif" ] || e2e_fail "the user's own file was deleted"
gone=""
for i in $(seq 1 50); do
  if python3 -c 'import json,sys; sys.exit(0 if not json.load(open(sys.argv[1]))["overlays"] else 1)' "$store" 2>/dev/null; then gone=1; break; fi
  sleep 0.1
done
[ -n "$gone" ] || e2e_fail "the overlay is still in overlays.json"

kill -TERM "$e2e_app_pid"
e2e_wait_exit 20
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
echo "PASS"
