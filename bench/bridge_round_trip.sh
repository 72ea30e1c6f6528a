#!/usr/bin/env bash
# Bridge round trip from the page, in a private display with a window manager: a command refused by its
# argument checks (hostBridge.invoke('http_post', {})) and hostBridge.setAlwaysOnTop(true).
#   bash bench/bridge_round_trip.sh [BUILD_DIR]   (CALLS=N calls per kind and run, default 2000; RUNS=N, default 5;
#                                                 QUELO_ENGINE=chromium or webkitgtk, the engine to measure)
# Needs the quelo_bridge_round_trip_host target built. Prints figures; never fails on a time.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-5}
host=${QUELO_BRIDGE_ROUND_TRIP_HOST:-$PWD/$build/bench/quelo_bridge_round_trip_host}
[[ -x "$host" ]] || { echo "bridge round trip: no $host (build the quelo_bridge_round_trip_host target)" >&2; exit 1; }
source tests/host/harness.sh
harness_start_display || exit 1
harness_new_home

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
harness_start_app "$host" "${CALLS:-2000}" "$runs"
# Each report ends in " end", so a matching line has arrived whole.
harness_wait_output "^title: bench-(run:\{\"run\":$runs,|error:).* end\$" 900 >/dev/null || exit 1
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
kill "$APP_PID" 2>/dev/null

if [[ "${QUELO_ENGINE:-}" == chromium ]]; then
  engine="Quelo's Chromium engine, $(chromium --version 2>/dev/null || echo "no chromium")"
else
  engine="WebKitGTK $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo unknown)"
fi
cpu=$(sed -n 's/^model name\s*:\s*//p' /proc/cpuinfo | head -n1)
sed -n 's/^title: \(bench-[a-z]*:.*\) end$/\1/p' "$APP_OUT" | node bench/bridge_round_trip.mjs \
  "$engine; $(nproc) CPUs ($cpu); load average $load_before before, $load_after after"
