#!/usr/bin/env bash
# Starts Quelo in a private X display with a window manager, waits, and writes a PNG of its window.
#   bash scripts/screenshot.sh [OUTPUT.png] [SECONDS]     (defaults: build/screenshot.png, 5 seconds)
# QUELO_BIN picks another build of the app (default build/src/host/quelo). The app runs with a fresh, empty
# profile unless SCREENSHOT_HOME names a home folder to use (its ~/.local/share/com.morvelan.quelo holds the
# settings the page will show).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
output=${1:-build/screenshot.png}
wait_seconds=${2:-5}
export QUELO_BIN=${QUELO_BIN:-$PWD/build/src/host/quelo}
[[ -x "$QUELO_BIN" ]] || die "no app at $QUELO_BIN (run scripts/build.sh)"

source tests/host/harness.sh
set +u
harness_start_display || die "no display"
if [[ -n "${SCREENSHOT_HOME:-}" ]]; then
  export HOME=$SCREENSHOT_HOME XDG_DATA_HOME=$SCREENSHOT_HOME/.local/share
else
  harness_new_home
fi
harness_start_app "$QUELO_BIN"
harness_wait_window 30 || { cat "$APP_ERR" >&2; exit 1; }
sleep "$wait_seconds"
mkdir -p "$(dirname "$output")"
import -window "$APP_WINDOW" "$output"
say "wrote $output"
