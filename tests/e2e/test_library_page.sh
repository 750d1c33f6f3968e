#!/usr/bin/env bash
# The library window's compiled-in page in the real program: it boots with
# its store, keeps its web storage across a restart of the program, and runs
# under the content-security policy, which blocks a script written into the
# page (an injected inline script never runs).
set -uo pipefail
binary=$1
probe="$(dirname "$2")/command_probe"
source "$(dirname "$0")/lib.sh"
e2e_begin
[ -x "$probe" ] || e2e_fail "no probe at $probe"

data="$XDG_DATA_HOME/app.kobalune.desktop"
printf '{\n  "apiBaseUrl": "http://127.0.0.1:9",\n  "locale": "en",\n  "onboardingDone": true\n}' >"$data/settings.json"
log="$e2e_tmp/stderr"
mkdir -p "$data/library"
printf 'probe' >"$data/library/probe file.txt"
marker="survivor-$RANDOM$RANDOM"

# The probe's page steps log one JSON line each: prints the JSON of LABEL.
page_result() {
  e2e_wait_for "$log" "probe: page $1 " 40
  local line
  line=$(grep -F "probe: page $1 " "$log" | tail -n 1)
  case "$line" in
    *"probe: page $1 ok "*) echo "${line#*"probe: page $1 ok "}" ;;
    *) e2e_fail "the page step $1 failed: $line" ;;
  esac
}

# Checks a JSON value with a Python expression over `v`: json_check JSON EXPR WHAT
json_check() {
  python3 -c 'import json, sys; v = json.loads(sys.argv[1]); sys.exit(0 if eval(sys.argv[2]) else 1)' "$1" "$2" \
    || e2e_fail "$3: $1"
}

# First run: the page booted from the compiled-in files with its store (the
# notices' container, the state it read), and the store followed the
# backend's language into web storage; a marker goes into web storage too.
cat >"$e2e_tmp/first.jsonl" <<EOF
{"page": "for (let i = 0; i < 100 && !document.querySelector('.app [aria-current=page]'); i++) await new Promise((r) => setTimeout(r, 100)); for (let i = 0; i < 50 && (localStorage.getItem('kobalune.locale') !== 'en' || document.documentElement.lang !== 'en'); i++) await new Promise((r) => setTimeout(r, 100)); return { href: location.href, status: document.querySelector('.app [aria-current=page]')?.textContent ?? null, toasts: document.querySelectorAll('#root > .toasts[role=status]').length, bridge: typeof window.__kobalune, mock: typeof window.__kobaluneMock, lang: document.documentElement.lang, locale: localStorage.getItem('kobalune.locale'), scripts: [...document.scripts].map((s) => s.src ? new URL(s.src).protocol : 'inline') };", "label": "boot"}
{"page": "const violations = []; document.addEventListener('securitypolicyviolation', (event) => violations.push(event.effectiveDirective || event.violatedDirective)); window.__inlineRan = false; const script = document.createElement('script'); script.textContent = 'window.__inlineRan = true;'; document.head.append(script); let evalRan = false; try { evalRan = (0, eval)('true'); } catch (error) { evalRan = false; } for (let i = 0; i < 100 && violations.length < 2; i++) await new Promise((r) => setTimeout(r, 100)); return { inlineRan: window.__inlineRan, evalRan, violations };", "label": "csp"}
{"page": "const data = '$data'; const url = (path) => window.__kobalune.fileUrl(path); const inside = url(data + '/library/probe file.txt'); const read = await fetch(inside).then((r) => r.text(), (e) => 'failed: ' + e); return { inside, read, dotted: url(data + '/cache/../library//probe file.txt'), escaped: url(data + '/library/../../elsewhere/x.png'), sibling: url(data + '-other/library/x.png'), folder: url(data), outside: url('/etc/passwd'), relative: url('library/x.png'), seed: url('/seed/cat.svg') };", "label": "files"}
{"page": "localStorage.setItem('kobalune.e2e.marker', '$marker'); return localStorage.getItem('kobalune.e2e.marker');", "label": "write"}
{"wait": 1}
{"cmd": "quit_app"}
EOF
KOBALUNE_PROBE_SCRIPT="$e2e_tmp/first.jsonl" e2e_start "$probe"
boot=$(page_result boot)
json_check "$boot" 'v["href"] == "kobalune-app://localhost/index.html"' "the library window did not load the compiled-in index.html"
json_check "$boot" 'v["status"] in ("Home", "Ana sayfa")' "the page did not show its frame once it had the state"
json_check "$boot" 'v["toasts"] == 1 and v["bridge"] == "object" and v["mock"] == "undefined"' "the page did not boot with its store on the program's bridge"
json_check "$boot" 'v["locale"] == "en" and v["lang"] == "en"' "the store did not follow the backend's language"
json_check "$boot" '"inline" not in v["scripts"] and all(p == "kobalune-app:" for p in v["scripts"])' "the page carries a script that is not one of its own files"
csp=$(page_result csp)
json_check "$csp" 'v["inlineRan"] is False and v["evalRan"] is False' "a script written into the page ran"
json_check "$csp" '"script-src" in v["violations"] or "script-src-elem" in v["violations"]' "no policy violation was reported for the inline script"
# The shell's page API takes only paths inside the data folder for local
# files (what the page's "/..." references rely on), and its URL is served.
files=$(page_result files)
asset="kobalune-asset://localhost$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$data/library/probe file.txt")"
json_check "$files" "v['inside'] == '$asset' and v['dotted'] == '$asset' and v['read'] == 'probe'" "a file in the data folder did not get a loadable local-file URL"
json_check "$files" 'all(v[k] is None for k in ("escaped", "sibling", "folder", "outside", "relative", "seed"))' "a path outside the data folder was taken for a local file"
[ "$(page_result write)" = "\"$marker\"" ] || e2e_fail "the marker was not stored"
e2e_wait_exit 30
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code after quit_app"
[ -d "$data/webview" ] || e2e_fail "the web views keep no profile in the data folder"
mv "$log" "$e2e_tmp/first.stderr"

# Second run: what the page stored is still there.
cat >"$e2e_tmp/second.jsonl" <<EOF
{"page": "return { marker: localStorage.getItem('kobalune.e2e.marker'), locale: localStorage.getItem('kobalune.locale') };", "label": "read"}
{"cmd": "quit_app"}
EOF
KOBALUNE_PROBE_SCRIPT="$e2e_tmp/second.jsonl" e2e_start "$probe"
read=$(page_result read)
json_check "$read" "v['marker'] == '$marker' and v['locale'] == 'en'" "web storage did not survive the restart"
e2e_wait_exit 30
[ "$e2e_exit_code" -eq 0 ] || e2e_fail "exit code $e2e_exit_code after quit_app"

echo "PASS"
