#!/usr/bin/env bash
# A store nested far deeper than the reader takes (a 200 KB overlays.json
# whose one character is 100,000 arrays deep, and a deep analytics queue)
# is set aside as broken: the program starts with the default, a character
# added meanwhile is kept, and the next start is a normal one.
set -uo pipefail
binary=$1
source "$(dirname "$0")/lib.sh"
e2e_begin

data="$XDG_DATA_HOME/app.kobalune.desktop"
store="$data/overlays.json"
python3 - "$store" "$data/analytics-queue.json" <<'PY'
import sys
overlays, queue = sys.argv[1], sys.argv[2]
deep = "[" * 100000 + "]" * 100000
open(overlays, "w").write(
    '{"mode":"edit","allPaused":false,"overlays":[{"id":"o","source":{"assetId":"a","slug":"s","name":"n",'
    '"assetType":"gif","origin":"builtin","character":' + deep + '},"displayId":"d","x":0,"y":0,"size":100,'
    '"opacity":1,"speed":1,"mirror":false,"paused":false,"clickThrough":false,"locked":false,'
    '"alwaysOnTop":false,"petMode":false,"createdAt":"t"}]}')
open(queue, "w").write("[" + deep + "]")
PY
cp "$store" "$e2e_tmp/overlays.given"
cp "$data/analytics-queue.json" "$e2e_tmp/queue.given"

export KOBALUNE_DEBUG_QUIT_AFTER=6
KOBALUNE_DEBUG_ADD=sleepy-cat e2e_run_until_quit "$binary"
log="$e2e_tmp/stderr"
grep -qF "could not parse $store: syntax error at line 1, column " "$log" || e2e_fail "overlays.json was not reported broken"
grep -qF "nesting deeper than 128 levels" "$log" || e2e_fail "the log does not say why"
grep -qF "could not parse $data/analytics-queue.json: " "$log" || e2e_fail "the queue was not reported broken"
cmp -s "$store.broken" "$e2e_tmp/overlays.given" || e2e_fail "overlays.json.broken is not the file as it was"
cmp -s "$data/analytics-queue.json.broken" "$e2e_tmp/queue.given" || e2e_fail "analytics-queue.json.broken is not the file as it was"
grep -qF "overlay added: sleepy-cat (" "$log" || e2e_fail "the program did not run on the default store"
slugs=$(python3 -c 'import json,sys; print(" ".join(o["source"]["slug"] for o in json.load(open(sys.argv[1]))["overlays"]))' "$store") \
  || e2e_fail "the new overlays.json does not parse"
[ "$slugs" = "sleepy-cat" ] || e2e_fail "overlays.json holds '$slugs', expected the one added character"

mv "$log" "$log.first"
e2e_run_until_quit "$binary"
grep -qF "could not parse $store" "$log" && e2e_fail "the second start found overlays.json broken"
[ ! -e "$store.broken.1" ] || e2e_fail "a second broken copy was made"
echo "PASS"
