#!/usr/bin/env bash
# The real app on WebKitGTK, which has neither WebRTC nor MediaRecorder: the page says so where the avatar would be
# (e2e_engine_notice.mjs), and text chat works beside the line.
source "$(dirname "$0")/harness.sh"
harness_start_display || harness_finish
harness_new_home
source "$(dirname "$0")/e2e_keyring.sh" && start_unlocked_keyring
node "$(dirname "$0")/e2e_engine_notice.mjs" || HARNESS_FAILURES=$((HARNESS_FAILURES + 1))
harness_finish
