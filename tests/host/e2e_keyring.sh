# Source after harness.sh and harness_start_display/harness_new_home: starts gnome-keyring on the test's D-Bus
# session, unlocked with a known password, so saving the gateway token neither fails nor raises a password
# prompt that would take the keyboard and pointer away from the app.
start_unlocked_keyring() {
  echo -n test | gnome-keyring-daemon --unlock --components=secrets --daemonize >"$HARNESS_DIR/keyring.env"
  local pid
  pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | awk '{print $2}')
  [[ -n "$pid" ]] && HARNESS_PIDS+=("$pid")
}
