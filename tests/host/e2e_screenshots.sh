#!/usr/bin/env bash
# Writes the window pictures in docs/ (e2e_screenshots.mjs) from the stand-ins build of the app.
#   bash tests/host/e2e_screenshots.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
export QUELO_STANDINS_HOST=${QUELO_STANDINS_HOST:-$PWD/$build/tests/host/quelo_standins_host}
export QUELO_CLOSE_WINDOW=${QUELO_CLOSE_WINDOW:-$PWD/$build/tests/host/quelo_close_window}
export QUELO_STANDIN_AVATAR_PORT=${QUELO_STANDIN_AVATAR_PORT:-$(sed -n 's/^QUELO_STANDIN_AVATAR_PORT:STRING=//p' "$build/CMakeCache.txt")}
[[ -x "$QUELO_STANDINS_HOST" ]] || { echo "screenshots: no $QUELO_STANDINS_HOST (build the tests first)" >&2; exit 1; }
source tests/host/harness.sh
harness_start_display || exit 1
harness_new_home
source tests/host/e2e_keyring.sh && start_unlocked_keyring
node tests/host/e2e_screenshots.mjs
