# A session bus and a notification-area host for the tray tests. Source after
# lib.sh and call tray_begin after e2e_begin. Everything started here is
# stopped by its process id when the test ends.

tray_host=""
tray_pids=()

tray_cleanup() {
  local pid
  for pid in "${tray_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${tray_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  tray_pids=()
  e2e_cleanup
}

# tray_begin FAKE_TRAY_HOST
tray_begin() {
  tray_host=$1
  [ -x "$tray_host" ] || e2e_fail "no fake tray host at $tray_host"
  local address_file="$e2e_tmp/bus-address"
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$e2e_tmp/bus" --print-address=1 >"$address_file" 2>/dev/null &
  tray_pids+=($!)
  trap tray_cleanup EXIT
  local i
  for i in $(seq 1 50); do
    [ -s "$address_file" ] && break
    sleep 0.1
  done
  [ -s "$address_file" ] || e2e_fail "the session bus did not start"
  export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$address_file")
  "$tray_host" watch >"$e2e_tmp/tray-host.out" 2>&1 &
  tray_pids+=($!)
  e2e_wait_for "$e2e_tmp/tray-host.out" "ready" 10
}

# Waits until the program's item is registered with the watcher: the program
# logs its tray icon when it asks for the name, and the watcher learns of the
# item a moment later. tray_wait_item SECONDS
tray_wait_item() {
  local seconds=$1 i
  for i in $(seq 1 $((seconds * 10))); do
    "$tray_host" tooltip >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  e2e_fail "no tray item registered within ${seconds}s"
}

# Prints the tray menu: label TAB check (on/off/-) TAB enabled/disabled
tray_menu() { "$tray_host" menu; }

# Chooses the tray menu entry with this label.
tray_click() { "$tray_host" click "$1" || e2e_fail "could not choose '$1' in the tray menu"; }

# Waits until the tray menu has a line: tray_wait_menu LINE SECONDS
tray_wait_menu() {
  local line=$1 seconds=$2 i
  for i in $(seq 1 $((seconds * 10))); do
    if tray_menu 2>/dev/null | grep -qxF -- "$line"; then return 0; fi
    sleep 0.1
  done
  echo "--- tray menu ---" >&2
  tray_menu >&2 || true
  e2e_fail "the tray menu has no line '$line' within ${seconds}s"
}
