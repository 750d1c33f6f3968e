# A private virtual desktop: Xvfb on a free display, a window manager and
# xcompmgr for transparency. Source this file, then call desktop_start;
# desktop_stop ends exactly the processes it started. It takes from the
# environment:
#   DESKTOP_SIZE=WxHxDEPTH     the screen (default 1600x1000x24)
#   DESKTOP_WM=openbox|fluxbox the window manager (default openbox); fluxbox
#                              runs with a private home for its settings and
#                              brings its toolbar, a panel at the bottom
#   DESKTOP_COMPOSITOR=none    leaves the compositor out (default xcompmgr)
# desktop_start returns once the window manager and the compositor own the
# screen (and half a second more), so a program started next sees the
# desktop as it stays.

desktop_pids=()
desktop_home=""

# Window titles carry non-ASCII text ("Resim seç…"). Without a UTF-8 locale,
# as on a bare machine with no LANG, X clients there can't decode them, and
# xdotool finds no such window. C.UTF-8 is part of every Debian system.
case "$(locale charmap 2>/dev/null)" in
  UTF-8) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac

# Starts the display, the window manager and the compositor. A desktop whose
# parts did not all come up is stopped and started once more: on a loaded
# machine a window manager has been seen to never come up (one test in a
# full run, once).
desktop_start() {
  # Only what this start started goes again: a server or driver adopted
  # before (the page tests' page server) keeps running.
  local first=${#desktop_pids[@]}
  desktop_start_once && return 0
  echo "starting the desktop again" >&2
  desktop_stop_from "$first"
  desktop_start_once
}

desktop_start_once() {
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
  case "${DESKTOP_WM:-openbox}" in
    openbox)
      openbox >/dev/null 2>&1 &
      desktop_pids+=($!)
      ;;
    fluxbox)
      # Fluxbox writes its settings into ~/.fluxbox on its first start:
      # a home of its own keeps two desktops (and the user's) apart. Its
      # default style sets a wallpaper through a helper that may be missing
      # and then says so in a window: a plain background instead.
      desktop_home=$(mktemp -d /tmp/kobalune-wm.XXXXXX)
      mkdir -p "$desktop_home/.fluxbox"
      printf 'background: none\n' >"$desktop_home/.fluxbox/overlay"
      HOME=$desktop_home fluxbox >/dev/null 2>&1 &
      desktop_pids+=($!)
      ;;
    *)
      echo "unknown window manager '$DESKTOP_WM' (DESKTOP_WM: openbox or fluxbox)" >&2
      return 1
      ;;
  esac
  # A window manager that follows the desktop conventions marks the root
  # window once it manages the screen.
  desktop_wait "the window manager" xprop -root _NET_SUPPORTING_WM_CHECK || return 1
  # DESKTOP_COMPOSITOR=none leaves the compositor out, as on a bare window manager.
  if [ "${DESKTOP_COMPOSITOR:-xcompmgr}" != none ]; then
    xcompmgr >/dev/null 2>&1 &
    desktop_pids+=($!)
    # It takes the compositing manager's selection through a window of its
    # own, created in the same breath.
    desktop_wait "the compositor" desktop_has_window xcompmgr || return 1
  fi
  # A moment more to settle: without it the catalogue's page test
  # (engine.library.catalogue-views) stops for good in its paging step,
  # every time; what it waits for there is not known yet.
  sleep 0.5
}

# Whether a window of this name is a child of the root: desktop_has_window NAME
desktop_has_window() {
  xwininfo -root -children 2>/dev/null | grep -qF "\"$1\": ("
}

# Waits up to 20 s for a command to succeed (with output, for xprop):
# desktop_wait WHAT COMMAND...
desktop_wait() {
  local what=$1 i out
  shift
  for i in $(seq 1 200); do
    if out=$("$@" 2>/dev/null) && ! grep -q "not found\|no such atom" <<<"$out"; then return 0; fi
    sleep 0.1
  done
  echo "$what did not start on $DISPLAY" >&2
  return 1
}

# Has desktop_stop end another process too (a server or driver the desktop's
# user started), before the desktop itself: desktop_adopt PID
desktop_adopt() {
  desktop_pids+=("$1")
}

desktop_stop() {
  desktop_stop_from 0
}

# Ends the processes from the FIRST-th one started on (0: all of them), and
# the window manager's home if it goes: desktop_stop_from FIRST
desktop_stop_from() {
  local first=$1 pid n i
  # The last started first, each ended before the next: the clients, then
  # the compositor and the window manager while the display still runs
  # (fluxbox, its display gone, can hang on its way out), the display last.
  # One that has not ended within 5 s is made to.
  for ((n = ${#desktop_pids[@]} - 1; n >= first; n--)); do
    pid=${desktop_pids[n]}
    kill "$pid" 2>/dev/null || continue
    for i in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  desktop_pids=("${desktop_pids[@]:0:first}")
  if [ -n "$desktop_home" ]; then
    rm -rf "$desktop_home"
    desktop_home=""
  fi
}
