#!/usr/bin/env bash
# Interrupt in the real app built against the stand-in gateway and widget (e2e_interrupt.mjs): the pointer on the
# Interrupt button and the Escape key, each while a reply still streams.
source "$(dirname "$0")/harness.sh"
harness_start_display || harness_finish
harness_new_home
source "$(dirname "$0")/e2e_keyring.sh" && start_unlocked_keyring
node "$(dirname "$0")/e2e_interrupt.mjs" || HARNESS_FAILURES=$((HARNESS_FAILURES + 1))
harness_finish
