#!/usr/bin/env bash
# Starts whose environment names a bus that is gone: the web view's sandbox binds each bus's socket folder, and a
# missing one made the engine end the program. Each start shows its window, keeps the sandbox on and says what
# it left out in one line on the error stream.
source "$(dirname "$0")/harness.sh"

harness_need pgrep xprop bwrap || harness_finish
harness_bubblewrap_runs || harness_skip "bubblewrap cannot start here, so the app runs without the sandbox these starts check"
harness_start_display || harness_finish


APP_ENVIRONMENT=()
# Starts the app (with APP_ENVIRONMENT added) with the current home, requires its window and a sandboxed web process, closes it.
start_and_close() {
  local what=$1
  harness_start_app env "${APP_ENVIRONMENT[@]}" "$QUELO_BIN"
  harness_check_sandboxed_run "$what"
}

# A session bus of the test's own, started as a login would start it: from within the user's home, so that the
# accessibility bus it starts on demand keeps its socket under that home's .cache.
start_session_bus() {
  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || { harness_fail "no D-Bus session"; return 1; }
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
  HARNESS_PIDS+=("$(sed -n 2p <<<"$bus")")
}

# The ordinary start: nothing is said, the sandbox is on.
harness_new_home
start_and_close "ordinary start"
check "ordinary start: nothing is said on the error stream" [ -z "$(harness_own_lines)" ]

# Two homes on one display, the first deleted (or its cache cleaned) after its run, as the accessibility bus
# started for it stays named on the display and by its launcher.
unset NO_AT_BRIDGE
harness_new_home
start_session_bus
first_home=$HOME
start_and_close "first home"
check "first home: the display names an accessibility bus under it" \
  bash -c "xprop -root AT_SPI_BUS | grep -qF '$first_home/.cache/at-spi/'"
gone_bus=$(xprop -root AT_SPI_BUS | sed -n 's/.*"unix:path=\([^,"]*\).*/\1/p')
rm -rf "$first_home"
harness_new_home
start_and_close "second home, first deleted"
check "second home, first deleted: one line says the accessibility bus is left out" \
  [ "$(harness_own_lines)" = "the accessibility bus is gone ($gone_bus is missing): Quelo starts without it, and screen readers cannot read its window" ]

# A new session on the same display: the display still names the gone bus, the session's launcher starts a
# live one, which is used; nothing is missing, so nothing is said.
export NO_AT_BRIDGE=1
harness_new_home
start_session_bus
start_and_close "new session, display names the gone bus"
check "new session, display names the gone bus: nothing is said on the error stream" [ -z "$(harness_own_lines)" ]

# A session bus whose socket folder is gone (a session that ended, an environment copied from elsewhere).
harness_new_home
DBUS_SESSION_BUS_ADDRESS="unix:path=$HARNESS_DIR/gone-session/bus" start_and_close "gone session bus"
check "gone session bus: one line says the session bus is left out" \
  [ "$(harness_own_lines)" = "the D-Bus session bus is gone ($HARNESS_DIR/gone-session/bus is missing): Quelo starts without it" ]

# No session bus at all, and an accessibility bus named by the environment that is gone. Without dbus-launch on
# the program's search path, GLib cannot start a session bus of its own for the display.
harness_new_home
session=$DBUS_SESSION_BUS_ADDRESS
unset DBUS_SESSION_BUS_ADDRESS
export AT_SPI_BUS_ADDRESS="unix:path=$HARNESS_DIR/gone-a11y/bus"
APP_ENVIRONMENT=(PATH="$HARNESS_DIR/no-programs")
start_and_close "no session bus, gone accessibility bus"
check "no session bus, gone accessibility bus: one line says the accessibility bus is left out" \
  [ "$(harness_own_lines)" = "the accessibility bus is gone ($HARNESS_DIR/gone-a11y/bus is missing): Quelo starts without it, and screen readers cannot read its window" ]
unset AT_SPI_BUS_ADDRESS
APP_ENVIRONMENT=()
export DBUS_SESSION_BUS_ADDRESS=$session

harness_finish
