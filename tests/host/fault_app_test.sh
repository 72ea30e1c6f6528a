#!/usr/bin/env bash
# Faults of the gateway, the widget and the Secret Service in the real app built against the stand-ins
# (fault_app.mjs), in a private display with a window manager and a fresh profile. No keyring runs, and the app
# gets no session bus at all: the Secret Service is missing for the whole run.
source "$(dirname "$0")/harness.sh"
harness_start_display || harness_finish
harness_new_home
DBUS_SESSION_BUS_ADDRESS="unix:path=$HARNESS_DIR/no-session-bus" node "$(dirname "$0")/fault_app.mjs" ||
  HARNESS_FAILURES=$((HARNESS_FAILURES + 1))
harness_finish
