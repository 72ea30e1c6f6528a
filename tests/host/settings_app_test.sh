#!/usr/bin/env bash
# The settings panel in the real app (e2e_settings.mjs): the token through a real gnome-keyring on the test's
# private D-Bus session, the web view's storage searched for it, always-on-top read back from the window manager.
source "$(dirname "$0")/harness.sh"
harness_start_display || harness_finish
harness_new_home

source "$(dirname "$0")/e2e_keyring.sh" && start_unlocked_keyring

node "$(dirname "$0")/e2e_settings.mjs" || HARNESS_FAILURES=$((HARNESS_FAILURES + 1))
harness_finish
