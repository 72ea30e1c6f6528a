#!/usr/bin/env bash
# Cold start and idle memory of Quelo on its Chromium engine, Quelo on WebKitGTK and Chromium in app mode on the same
# page, then the widget's first video frame, in a private display with a window manager and an unlocked keyring.
#   bash bench/startup_memory.sh [BUILD_DIR]      (RUNS=N runs each, default 5; IDLE_MS before the memory sample;
#   PROGRAMS=name,name to measure only some; FIRST_FRAME=0 without the video frame, =only for it alone;
#   WITH_SWITCHES='--a --b' adds Quelo on Chromium with those browser switches; QUELO_COMPARE_HOST=<another build's
#   tests/host/quelo_standins_host> adds that build on Chromium; FLAGS_SWEEP=1 measures what each of a list of
#   browser switches does to Quelo on Chromium, SWEEP_FLAGS='--a --b;--c' for a list of one's own)
# Needs a build with the tests (the quelo_standins_host target) and Debian's Chromium.
set -uo pipefail
cd "$(dirname "$0")/.."
source tests/host/standins_session.sh
standins_session "start-up and memory" "${1:-build}" || exit 1
node bench/startup_memory.mjs
