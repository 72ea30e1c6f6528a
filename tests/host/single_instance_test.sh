#!/usr/bin/env bash
# One instance per profile: a second start brings the running window to the front and ends with status 0, and a
# run killed outright leaves nothing that blocks the next start.
source "$(dirname "$0")/harness.sh"

harness_need xdotool xprop xwininfo || harness_finish
harness_start_display || harness_finish
harness_new_home

viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
active_window() { printf '%d' "$(xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*# //p')"; }
is_active() { [[ $(active_window) == "$1" ]]; }
# The windows of a run: its own, or its browser's (a child) on Chromium.
windows_of() {
  local pid
  for pid in "$1" $(pgrep -P "$1"); do xdotool search --onlyvisible --pid "$pid" 2>/dev/null; done
}

# Starts the app as the running one, keeping its process and window apart from the next start's.
start_first() {
  harness_start_app "$QUELO_BIN"
  harness_wait_window 60 || harness_finish
  FIRST_PID=$APP_PID FIRST_WINDOW=$APP_WINDOW
  HARNESS_PIDS+=("$FIRST_PID")
}
# Minimises the running window, starts again on the same profile and checks what the user sees.
second_start() {
  local what=$1 second_out
  xdotool windowminimize "$FIRST_WINDOW"
  harness_poll 60 bash -c "! xwininfo -id $FIRST_WINDOW | grep -q IsViewable"
  harness_start_app "$QUELO_BIN"
  harness_wait_exit 60
  check "$what: the second start exits with status 0" [ "$APP_STATUS" = 0 ]
  check "$what: the second start says the running window is brought to the front" \
    grep -qx 'Quelo is already running: its window is brought to the front' "$APP_ERR"
  harness_poll 10 viewable "$FIRST_WINDOW"
  check "$what: the running window is shown again" viewable "$FIRST_WINDOW"
  harness_poll 10 is_active "$FIRST_WINDOW"
  check "$what: the running window is the active one" is_active "$FIRST_WINDOW"
  check "$what: the running app still has one window" [ "$(windows_of "$FIRST_PID" | wc -l)" = 1 ]
}

start_first
second_start "two starts"

# The first run killed outright: its lock and socket files stay behind, and the next start runs all the same;
# from here on without a session bus, which the claim does not need.
export DBUS_SESSION_BUS_ADDRESS=disabled:
kill -9 "$FIRST_PID"
wait "$FIRST_PID" 2>/dev/null
check "the killed run left its socket file behind" test -S "$XDG_DATA_HOME/com.morvelan.quelo/instance.sock"
start_first
check "after kill -9, the next start shows its window" [ -n "$FIRST_WINDOW" ]
second_start "after kill -9"

APP_PID=$FIRST_PID APP_WINDOW=$FIRST_WINDOW
harness_close_window
harness_wait_exit
check "closing the one window exits with status 0" [ "$APP_STATUS" = 0 ]

harness_finish
