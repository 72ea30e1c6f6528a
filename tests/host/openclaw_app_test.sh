#!/usr/bin/env bash
# The real app against the real gateway, OpenClaw, with the stand-in provider and widget (e2e_openclaw_app.mjs), in
# a private display with a window manager and a fresh profile. Export QUELO_OPENCLAW_INFO (and QUELO_OPENCLAW_OFF_INFO)
# to share running gateways (node tests/fixtures/openclaw-gateway.mjs --info FILE [--endpoint-off]); otherwise the
# test starts its own, which takes minutes on a loaded machine.
source "$(dirname "$0")/harness.sh"
harness_start_display || harness_finish
harness_new_home
source "$(dirname "$0")/e2e_keyring.sh" && start_unlocked_keyring
node "$(dirname "$0")/e2e_openclaw_app.mjs" || HARNESS_FAILURES=$((HARNESS_FAILURES + 1))
harness_finish
