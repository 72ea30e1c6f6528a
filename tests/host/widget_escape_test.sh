#!/usr/bin/env bash
# The avatar widget trying to get out of its frame with real clicks in the real app (e2e_widget_escape.mjs).
# Private display with a window manager, fresh profile.
source "$(dirname "$0")/harness.sh"
harness_start_display || harness_finish
harness_new_home
source "$(dirname "$0")/e2e_keyring.sh" && start_unlocked_keyring
node "$(dirname "$0")/e2e_widget_escape.mjs" || HARNESS_FAILURES=$((HARNESS_FAILURES + 1))
harness_finish
