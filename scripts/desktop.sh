# A private virtual desktop: Xvfb on a free display, openbox as the window
# manager and xcompmgr for transparency (DESKTOP_COMPOSITOR=none: without
# it). Source this file, then call
# desktop_start; desktop_stop ends exactly the processes it started.

desktop_pids=()

# Window titles carry non-ASCII text ("Resim seç…"). Without a UTF-8 locale,
# as on a bare machine with no LANG, X clients there can't decode them, and
# xdotool finds no such window. C.UTF-8 is part of every Debian system.
case "$(locale charmap 2>/dev/null)" in
  UTF-8) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac

desktop_start() {
  # Xvfb picks a free display number itself and writes it to the pipe, so
  # two desktops started at the same moment never share one.
  local fifo n i
  fifo=$(mktemp -u /tmp/kobalune-display.XXXXXX)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${DESKTOP_SIZE:-1600x1000x24}" -nolisten tcp +extension RANDR 3>"$fifo" >/dev/null 2>&1 &
  desktop_pids+=($!)
  n=$(timeout 10 head -n 1 "$fifo")
  rm -f "$fifo"
  if [ -z "$n" ]; then
    echo "the virtual display did not start" >&2
    return 1
  fi
  export DISPLAY=":$n"
  for i in $(seq 1 100); do
    if xdpyinfo >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
  if ! xdpyinfo >/dev/null 2>&1; then
    echo "the virtual display did not start" >&2
    return 1
  fi
  openbox >/dev/null 2>&1 &
  desktop_pids+=($!)
  # DESKTOP_COMPOSITOR=none leaves the compositor out, as on a bare window manager.
  if [ "${DESKTOP_COMPOSITOR:-xcompmgr}" != none ]; then
    xcompmgr >/dev/null 2>&1 &
    desktop_pids+=($!)
  fi
  sleep 0.5
}

# Has desktop_stop end another process too (a server or driver the desktop's
# user started), before the desktop itself: desktop_adopt PID
desktop_adopt() {
  desktop_pids=("$1" "${desktop_pids[@]}")
}

desktop_stop() {
  local pid
  for pid in "${desktop_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${desktop_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  desktop_pids=()
}
