#!/usr/bin/env bash
# Cold start and idle memory of Quelo against Chromium in app mode on the same page, in a private display with a
# window manager and an unlocked keyring.
#   bash bench/startup_memory.sh [BUILD_DIR]      (RUNS=N runs each, default 5; IDLE_MS before the memory sample;
#   QUELO_COMPARE_HOST=<another build's tests/host/quelo_standins_host> measures that build in the same run)
# Needs a build with the tests (the quelo_standins_host target) and Debian's Chromium.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export QUELO_STANDINS_HOST=${QUELO_STANDINS_HOST:-$PWD/$build/tests/host/quelo_standins_host}
export QUELO_CLOSE_WINDOW=${QUELO_CLOSE_WINDOW:-$PWD/$build/tests/host/quelo_close_window}
export QUELO_STANDIN_AVATAR_PORT=${QUELO_STANDIN_AVATAR_PORT:-$(sed -n 's/^QUELO_STANDIN_AVATAR_PORT:STRING=//p' "$build/CMakeCache.txt")}
[[ -x "$QUELO_STANDINS_HOST" ]] || { echo "start-up and memory: no $QUELO_STANDINS_HOST (build the tests first)" >&2; exit 1; }
source tests/host/harness.sh
harness_start_display || exit 1
harness_new_home
source tests/host/e2e_keyring.sh && start_unlocked_keyring
node bench/startup_memory.mjs
