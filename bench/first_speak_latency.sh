#!/usr/bin/env bash
# First-speak latency of the real app against the stand-ins, in a private display with a window manager.
#   bash bench/first_speak_latency.sh [BUILD_DIR]      (REPLIES=N for another count; default 100)
# Needs a build with the tests (the quelo_standins_host target).
set -uo pipefail
cd "$(dirname "$0")/.."
source tests/host/standins_session.sh
standins_session "first-speak latency" "${1:-build}" || exit 1
node bench/first_speak_latency.mjs
exit 0
