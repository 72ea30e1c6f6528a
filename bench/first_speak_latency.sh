#!/usr/bin/env bash
# First-speak latency of the real app against the stand-ins, in a private display with a window manager.
#   bash bench/first_speak_latency.sh [BUILD_DIR]      (REPLIES=N for another count; default 100)
# Needs a build with the tests (the quelo_standins_host target).
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export QUELO_STANDINS_HOST=${QUELO_STANDINS_HOST:-$PWD/$build/tests/host/quelo_standins_host}
export QUELO_CLOSE_WINDOW=${QUELO_CLOSE_WINDOW:-$PWD/$build/tests/host/quelo_close_window}
export QUELO_STANDIN_AVATAR_PORT=${QUELO_STANDIN_AVATAR_PORT:-$(sed -n 's/^QUELO_STANDIN_AVATAR_PORT:STRING=//p' "$build/CMakeCache.txt")}
[[ -x "$QUELO_STANDINS_HOST" ]] || { echo "first-speak latency: no $QUELO_STANDINS_HOST (build the tests first)" >&2; exit 1; }
source tests/host/harness.sh
harness_start_display || exit 1
harness_new_home
source tests/host/e2e_keyring.sh && start_unlocked_keyring
node bench/first_speak_latency.mjs
exit 0
