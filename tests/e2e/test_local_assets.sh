#!/usr/bin/env bash
# Pictures the stage page reads from the data folder:
# - the user's own GIF: imported through the command, put on screen as an
#   overlay with the source "local:" + its id, decoded frame by frame (so
#   pausing it holds its frame), and taken away with its file when the asset
#   is deleted;
# - a character whose SVG comes from the product server: downloaded into
#   cache/ and drawn.
# The stage page reads both across origins; the console shows no error.
set -uo pipefail
binary=$1
fake_server=$2
probe="$(dirname "$2")/command_probe"
source "$(dirname "$0")/lib.sh"
e2e_begin
[ -x "$probe" ] || e2e_fail "no probe at $probe"

data="$XDG_DATA_HOME/app.kobalune.desktop"
store="$data/overlays.json"
gif="$e2e_tmp/wave.gif"
# Two saturated frames of 0.4 s, easy to tell apart from the grey desktop,
# the white library window and each other (by their green).
convert -size 160x120 -delay 40 xc:'#ff6a00' xc:'#e0002a' -loop 0 "$gif" || e2e_fail "could not make the GIF"
svg="$e2e_tmp/star.svg"
cat >"$svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="120" height="120" viewBox="0 0 120 120"><rect width="120" height="120" rx="10" fill="#00b4ff"/></svg>
SVG

# The product server on loopback, so that the program may download from it.
e2e_start_fake_server "$fake_server" --file GET /art/star.svg "$svg"
port=$fake_port
art="http://127.0.0.1:$port/art/star.svg"
printf '{\n  "apiBaseUrl": "http://127.0.0.1:%s"\n}' "$port" >"$data/settings.json"

script="$e2e_tmp/script.jsonl"
cat >"$script" <<JSON
{"cmd": "import_local_file", "args": {"path": "$gif", "name": "My wave"}, "as": "asset"}
{"cmd": "add_overlay", "args": {"input": {"source": {"assetId": "local:{{asset.id}}", "slug": "{{asset.id}}", "name": "{{asset.name}}", "assetType": "{{asset.assetType}}", "origin": "local", "character": {"states": {"idle": {"animation": {"type": "image", "src": "{{asset.path}}"}}}}, "width": "{{asset.width}}", "height": "{{asset.height}}"}}}, "as": "gif"}
{"cmd": "add_overlay", "args": {"input": {"source": {"assetId": "seed:star", "slug": "star", "name": "Star", "assetType": "character", "origin": "builtin", "character": {"states": {"idle": {"animation": {"type": "svg", "src": "$art"}}}}, "width": 120, "height": 120}}}, "as": "star"}
{"wait_for_file": "$e2e_tmp/go-pause"}
{"cmd": "update_overlay", "args": {"id": "{{gif.id}}", "patch": {"paused": true}}}
{"wait_for_file": "$e2e_tmp/go-delete"}
{"cmd": "delete_local_asset", "args": {"id": "{{asset.id}}"}}
JSON

KOBALUNE_PROBE_SCRIPT="$script" e2e_start "$probe"
e2e_wait_for "$e2e_tmp/stderr" "probe: import_local_file ok" 30
e2e_wait_for "$e2e_tmp/stderr" "probe: add_overlay " 30
grep -q "probe: add_overlay ok" "$e2e_tmp/stderr" || e2e_fail "adding the GIF failed: $(grep 'probe: add_overlay' "$e2e_tmp/stderr")"
copy=$(find "$data/library" -type f | head -n 1)
[ -n "$copy" ] || e2e_fail "no copy in the library folder"
cmp -s "$copy" "$gif" || e2e_fail "the library copy differs from the file"
for _ in $(seq 1 300); do
  [ "$(grep -c "probe: add_overlay " "$e2e_tmp/stderr")" -ge 2 ] && break
  sleep 0.1
done
[ "$(grep -c "probe: add_overlay ok" "$e2e_tmp/stderr")" -eq 2 ] || e2e_fail "adding the downloaded character failed: $(grep 'probe: add_overlay' "$e2e_tmp/stderr" | tail -n 1)"
cached=$(find "$data/cache" -name '*.svg' -type f | head -n 1)
[ -n "$cached" ] || e2e_fail "the character's SVG is not in cache/"
cmp -s "$cached" "$svg" || e2e_fail "the cached SVG differs from the server's"
e2e_wait_for "$e2e_tmp/stderr" "[stage] ready stage-0-" 30
sleep 2

gif_slug=$(python3 -c 'import json,sys; print(next(o["source"]["slug"] for o in json.load(open(sys.argv[1]))["overlays"] if o["source"]["assetId"].startswith("local:")))' "$store") \
  || e2e_fail "overlays.json has no local overlay"
read -r wx wy < <(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | awk '{print $1, $2}')
# The mean colour of the middle of an overlay's box on the screen: mean_of SHOT SLUG
mean_of() {
  local bx by bw bh
  read -r bx by bw bh < <(e2e_overlay_box "$store" "$2" int)
  convert "$1" -crop "$((bw / 2))x$((bh / 2))+$((wx + bx + bw / 4))+$((wy + by + bh / 4))" -format "%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]" info:
}

import -window root "$e2e_tmp/shot.png"
cp "$e2e_tmp/shot.png" "$(dirname "$binary")/local-asset.png" 2>/dev/null || true
star=$(mean_of "$e2e_tmp/shot.png" star)
python3 -c "r, g, b = map(float, '$star'.split()); exit(0 if r < 0.2 and b > 0.8 and 0.5 < g < 0.9 else 1)" \
  || e2e_fail "the downloaded SVG is not drawn in its box (mean colour $star)"

# The GIF runs through both frames: the orange one has green, the red one
# none. Only the middle of its box is grabbed, which is quick.
read -r gx gy gw gh < <(e2e_overlay_box "$store" "$gif_slug" int)
gif_middle="$((gw / 2))x$((gh / 2))+$((wx + gx + gw / 4))+$((wy + gy + gh / 4))"
frames_seen() {
  local count=$1 spacing=$2 i colour seen=""
  for i in $(seq 1 "$count"); do
    import -window root -crop "$gif_middle" "$e2e_tmp/frame.png"
    colour=$(convert "$e2e_tmp/frame.png" -format "%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]" info:)
    python3 -c "r, g, b = map(float, '$colour'.split()); exit(0 if r > 0.8 and b < 0.3 else 1)" \
      || e2e_fail "the GIF is not drawn in its box (mean colour $colour)"
    if python3 -c "exit(0 if float('$colour'.split()[1]) > 0.25 else 1)"; then seen="$seen orange"; else seen="$seen red"; fi
    sleep "$spacing"
  done
  echo "$seen" | tr ' ' '\n' | sort -u | grep -c .
}
[ "$(frames_seen 8 0.2)" -eq 2 ] || e2e_fail "the GIF does not change frames"

touch "$e2e_tmp/go-pause"
e2e_wait_for "$e2e_tmp/stderr" "probe: update_overlay " 30
grep -q "probe: update_overlay ok" "$e2e_tmp/stderr" || e2e_fail "pausing failed: $(grep 'probe: update_overlay' "$e2e_tmp/stderr")"
sleep 1
[ "$(frames_seen 6 0.2)" -eq 1 ] || e2e_fail "the paused GIF still changes frames (drawn by the <img> fallback?)"

grep -qF "falling back to <img>" "$e2e_tmp/stdout" && e2e_fail "the GIF was not decoded: $(grep -F 'falling back' "$e2e_tmp/stdout")"
grep -qiE "access control|access-control|failed to load" "$e2e_tmp/stdout" && e2e_fail "the console shows an error: $(grep -iE 'access|failed to load' "$e2e_tmp/stdout")"

touch "$e2e_tmp/go-delete"
e2e_wait_for "$e2e_tmp/stderr" "probe: delete_local_asset " 30
grep -q "probe: delete_local_asset ok" "$e2e_tmp/stderr" || e2e_fail "deleting failed: $(grep 'probe: delete_local_asset' "$e2e_tmp/stderr")"
[ -e "$copy" ] && e2e_fail "the library copy is still there"
[ -e "$gif" ] || e2e_fail "the user's own file was deleted"
gone=""
for i in $(seq 1 50); do
  if python3 -c 'import json,sys; sys.exit(0 if all(o["source"]["slug"] == "star" for o in json.load(open(sys.argv[1]))["overlays"]) else 1)' "$store" 2>/dev/null; then gone=1; break; fi
  sleep 0.1
done
[ -n "$gone" ] || e2e_fail "the GIF's overlay is still in overlays.json"

kill -TERM "$e2e_app_pid"
e2e_wait_exit 20
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code"
echo "PASS"
