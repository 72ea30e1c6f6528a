#!/usr/bin/env bash
# Without a display the host cannot open its window: it says so on the error stream and ends with status 101.
source "$(dirname "$0")/harness.sh"

harness_new_home
unset DISPLAY WAYLAND_DISPLAY
harness_start_app "$QUELO_BIN"
harness_wait_exit
check "the exit status is 101" [ "$APP_STATUS" = 101 ]
check "the error stream says the application failed while running" grep -q '^error while running the application: ' "$APP_ERR"

harness_finish
