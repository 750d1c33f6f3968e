#!/usr/bin/env bash
# Installs what building, running and testing Kobalune needs on Debian 12.
# Safe to run again: apt only installs what is missing, npm ci only runs when
# the lock file changed since the last install.
#
#   scripts/deps.sh build   native and web build dependencies
#   scripts/deps.sh run     build + the virtual desktop for running without a display
#   scripts/deps.sh test    run + everything the test suites use
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
level=${1:-build}

build_pkgs=(
  cmake g++ make pkg-config ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libbrotli-dev libsodium-dev uuid-dev
  libx11-dev libxext-dev libxrandr-dev libxss-dev libarchive-dev
  libkeybinder-3.0-dev libayatana-appindicator3-dev libsecret-1-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
)
run_pkgs=(xvfb openbox xcompmgr x11-utils xdotool imagemagick dbus)
test_pkgs=(x11-apps wmctrl ffmpeg minisign dex webkit2gtk-driver)

pkgs=("${build_pkgs[@]}")
case "$level" in
  build) ;;
  run) pkgs+=("${run_pkgs[@]}") ;;
  test) pkgs+=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: $0 build|run|test" >&2; exit 2 ;;
esac

# Node.js with npm: Debian's nodejs and npm packages, unless a Node.js that
# brings its own npm is installed already.
if ! command -v npm >/dev/null 2>&1; then
  pkgs+=(nodejs npm)
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Web dependencies, locked. The stamp keeps a second run from reinstalling.
web="$here/web"
stamp="$web/node_modules/.kobalune-lock-stamp"
if [ -f "$web/package-lock.json" ]; then
  want=$(sha256sum "$web/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" >"$stamp"
  fi
fi
