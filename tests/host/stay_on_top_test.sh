#!/usr/bin/env bash
# Always-on-top where nothing keeps windows on top (e2e_stay_on_top.mjs): an X display without a window manager,
# then with openbox started while the app runs.
source "$(dirname "$0")/harness.sh"
HARNESS_WINDOW_MANAGER=none harness_start_display || harness_finish
harness_new_home

node "$(dirname "$0")/e2e_stay_on_top.mjs" || HARNESS_FAILURES=$((HARNESS_FAILURES + 1))
harness_finish
