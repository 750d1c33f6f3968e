#!/usr/bin/env bash
# Updates on the real program, against the fake product server: a copy
# installed as <root>/0.1.0 behind <root>/current finds 0.2.0 in the feed,
# downloads it with progress, checks its minisign signature, installs it
# beside itself, switches `current` and restarts into it. A package signed
# by another key leaves the old install as it was.
#
# The "newer build" is this same binary with a launcher script that makes a
# developer build report version 0.2.0 (KOBALUNE_DEBUG_VERSION); the test
# key reaches the program through KOBALUNE_DEBUG_UPDATE_KEY, which only
# developer builds read.
set -uo pipefail
binary=$1
fake_server=${2:-$(dirname "$binary")/tests/fake_product_server}
source "$(dirname "$0")/lib.sh"
[ -x "$fake_server" ] || { echo "FAIL: no fake server at $fake_server" >&2; exit 1; }
command -v minisign >/dev/null || { echo "FAIL: minisign is not installed" >&2; exit 1; }
e2e_begin

work="$e2e_tmp/work"
root="$e2e_tmp/app"
mkdir -p "$work/tree" "$root/0.1.0"
cp "$binary" "$root/0.1.0/kobalune"
ln -s 0.1.0 "$root/current"

# The package: the install tree of the newer version.
cp "$binary" "$work/tree/kobalune.bin"
cat >"$work/tree/kobalune" <<'SH'
#!/bin/sh
KOBALUNE_DEBUG_VERSION=0.2.0 exec "$(dirname "$0")/kobalune.bin" "$@"
SH
chmod 755 "$work/tree/kobalune"
tar -czf "$work/package.tar.gz" -C "$work/tree" .

minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null 2>&1 || e2e_fail "minisign -G failed"
minisign -G -W -p "$work/stranger.pub" -s "$work/stranger.key" >/dev/null 2>&1 || e2e_fail "minisign -G failed"
export KOBALUNE_DEBUG_UPDATE_KEY=$(base64 -w0 "$work/release.pub")

# Serves the feed and the package signed with the given key.
serve() {
  local key=$1
  e2e_stop_fake_server
  rm -f "$work/package.tar.gz.minisig"
  minisign -S -s "$work/$key.key" -m "$work/package.tar.gz" -t "kobalune 0.2.0" >/dev/null 2>&1 || e2e_fail "minisign -S failed"
  local signature feed
  signature=$(base64 -w0 "$work/package.tar.gz.minisig")
  feed='{"version":"0.2.0","notes":"Newer","pub_date":"2026-12-01T00:00:00Z","url":"{{base}}/downloads/kobalune-0.2.0.tar.gz","signature":"'"$signature"'"}'
  e2e_start_fake_server "$fake_server" \
    --answer GET /api/v1/updates/linux-x86_64/0.1.0 200 "$feed" \
    --answer GET /api/v1/updates/linux-x86_64/0.2.0 204 "" \
    --file GET /downloads/kobalune-0.2.0.tar.gz "$work/package.tar.gz"
  printf '{\n  "apiBaseUrl": "http://127.0.0.1:%s",\n  "locale": "en"\n}' "$fake_port" >"$XDG_DATA_HOME/app.kobalune.desktop/settings.json"
}

log="$e2e_tmp/stderr"
export KOBALUNE_DEBUG_UPDATE=install
export KOBALUNE_DEBUG_QUIT_AFTER=25

# A good package: installed, switched to, restarted into.
serve release
e2e_start "$root/current/kobalune"
e2e_wait_for "$log" 'KOBALUNE_DEBUG_UPDATE: check → {"available":true,"version":"0.2.0","notes":"Newer","progress":null,"error":null}' 40
e2e_wait_for "$log" "KOBALUNE_DEBUG_UPDATE: progress 100" 60
e2e_wait_for "$log" "update installed, restarting" 30
e2e_wait_for "$log" "Kobalune 0.2.0 starting" 30
e2e_wait_exit 60
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code, expected 0"
grep -qF "Kobalune 0.1.0 starting" "$log" || e2e_fail "the first start did not run 0.1.0"
grep -qF "KOBALUNE_DEBUG_UPDATE: progress 0" "$log" || e2e_fail "no progress 0 before the download"
[ "$(grep -cF "] bye" "$log")" -eq 2 ] || e2e_fail "each run should end with bye (the restart through the exit sequence)"
[ "$(readlink "$root/current")" = "0.2.0" ] || e2e_fail "current points to $(readlink "$root/current"), expected 0.2.0"
cmp -s "$root/0.2.0/kobalune" "$work/tree/kobalune" || e2e_fail "the new launcher is not the package's"
cmp -s "$root/0.1.0/kobalune" "$binary" || e2e_fail "the old version's folder changed"
[ -z "$(ls -A "$root/.kobalune-staging" 2>/dev/null)" ] || e2e_fail "leftovers in the staging folder: $(ls -A "$root/.kobalune-staging")"
grep -qF '"path":"/api/v1/updates/linux-x86_64/0.2.0"' "$e2e_tmp/requests.jsonl" || e2e_fail "the restarted program did not check as 0.2.0"
echo "installed and restarted"

# Back to 0.1.0, and a package signed by a stranger: refused, nothing changes.
ln -sfn 0.1.0 "$root/current"
rm -rf "$root/0.2.0"
mv "$log" "$log.first"
serve stranger
e2e_start "$root/current/kobalune"
e2e_wait_for "$log" "update install failed: signature verification failed: the package was signed with another key" 60
e2e_wait_for "$log" "KOBALUNE_DEBUG_UPDATE: install → The update's signature is not valid" 10
e2e_wait_exit 60
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code, expected 0"
grep -qF "update installed, restarting" "$log" && e2e_fail "a badly signed package was installed"
[ "$(readlink "$root/current")" = "0.1.0" ] || e2e_fail "current changed to $(readlink "$root/current")"
[ -e "$root/0.2.0" ] && e2e_fail "a 0.2.0 folder was created"
[ -z "$(ls -A "$root/.kobalune-staging" 2>/dev/null)" ] || e2e_fail "the refused download was left behind"
cmp -s "$root/0.1.0/kobalune" "$binary" || e2e_fail "the old version's folder changed"

echo "PASS"
