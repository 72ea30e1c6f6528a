#!/usr/bin/env bash
# First speak and conversation size against the real gateway, OpenClaw, in a private display with a window manager.
#   bash bench/first_speak_openclaw.sh [BUILD_DIR]      (REPLIES=N, TURNS=N for other counts; default 20 and 10)
# Needs a build with the tests (the quelo_standins_host target) and OpenClaw (bash scripts/setup-openclaw.sh).
# Starting OpenClaw takes minutes here: QUELO_OPENCLAW_INFO=FILE reuses one started with
#   node tests/fixtures/openclaw-gateway.mjs --info FILE
set -uo pipefail
cd "$(dirname "$0")/.."
source tests/host/standins_session.sh
standins_session "first speak against OpenClaw" "${1:-build}" || exit 1
node bench/first_speak_openclaw.mjs
exit 0
