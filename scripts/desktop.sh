# A private virtual desktop: Xvfb on a free display, openbox as the window
# manager and xcompmgr for transparency. Source this file, then call
# desktop_start; desktop_stop ends exactly the processes it started.

desktop_pids=()

desktop_start() {
  local n
  for n in $(seq 90 200); do
    if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then
      break
    fi
  done
  Xvfb ":$n" -screen 0 "${DESKTOP_SIZE:-1600x1000x24}" -nolisten tcp +extension RANDR >/dev/null 2>&1 &
  desktop_pids+=($!)
  export DISPLAY=":$n"
  local i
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
  xcompmgr >/dev/null 2>&1 &
  desktop_pids+=($!)
  sleep 0.5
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
