#!/usr/bin/env bash
# Installs what building and running Quelo need, builds the app alone (a release build without the tests, in
# build-release/), and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
BUILD_DIR=build-release BUILD_TYPE=Release bash scripts/build.sh -DQUELO_BUILD_TESTS=OFF
exec ./build-release/src/host/quelo "$@"
