#!/usr/bin/env bash
# Writes the window pictures in docs/ (e2e_screenshots.mjs) from the stand-ins build of the app.
#   bash tests/host/e2e_screenshots.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."
source tests/host/standins_session.sh
standins_session "screenshots" "${1:-build}" || exit 1
node tests/host/e2e_screenshots.mjs
