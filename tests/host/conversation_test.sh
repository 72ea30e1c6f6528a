#!/usr/bin/env bash
# The conversation in the real app built against the stand-in gateway and widget (e2e_conversation.mjs), in a
# private display with a window manager and a fresh profile.
source "$(dirname "$0")/harness.sh"
harness_start_display || harness_finish
harness_new_home
source "$(dirname "$0")/e2e_keyring.sh" && start_unlocked_keyring
node "$(dirname "$0")/e2e_conversation.mjs" || HARNESS_FAILURES=$((HARNESS_FAILURES + 1))
harness_finish
