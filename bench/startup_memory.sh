#!/usr/bin/env bash
# Cold start and idle memory of Quelo against Chromium in app mode on the same page, in a private display with a
# window manager and an unlocked keyring.
#   bash bench/startup_memory.sh [BUILD_DIR]      (RUNS=N runs each, default 5; IDLE_MS before the memory sample;
#   QUELO_COMPARE_HOST=<another build's tests/host/quelo_standins_host> measures that build in the same run)
# Needs a build with the tests (the quelo_standins_host target) and Debian's Chromium.
set -uo pipefail
cd "$(dirname "$0")/.."
source tests/host/standins_session.sh
standins_session "start-up and memory" "${1:-build}" || exit 1
node bench/startup_memory.mjs
