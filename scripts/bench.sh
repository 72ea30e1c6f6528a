#!/usr/bin/env bash
# Installs what is missing, builds, and runs every benchmark one after the other. Each prints its figures (median and
# spread of several runs) and the conditions; none fails on a time. The figures and how to read them:
# docs/performance.md.
#   bash scripts/bench.sh [BUILD_DIR]            (default build; the benchmarks' own settings, such as RUNS=N, pass through)
set -uo pipefail
cd "$(dirname "$0")/.." || exit
source scripts/lib.sh
build=${1:-build}
bash scripts/setup.sh test || exit 1
BUILD_DIR=$build bash scripts/build.sh >/dev/null || die "the build failed"

section() { printf '\n== %s\n' "$1"; }

section "machine"
echo "CPU: $(sed -n 's/^model name\s*:\s*//p' /proc/cpuinfo | head -n1), $(nproc) cores available"
echo "memory: $(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo); kernel $(uname -r); $(. /etc/os-release && echo "$PRETTY_NAME")"
echo "WebKitGTK $(pkg-config --modversion webkit2gtk-4.1); $(chromium --version 2>/dev/null); node $(node --version)"
echo "GPU render node: $(ls /dev/dri/renderD* 2>/dev/null || echo none); load average $(cut -d' ' -f1-3 /proc/loadavg)"

section "sizes"
stripped=$(mktemp)
strip -o "$stripped" "$build/src/host/quelo"
echo "release binary (stripped): $(stat -c %s "$stripped") bytes ($(stat -c %s "$build/src/host/quelo") with debug information)"
rm -f "$stripped"
if cmake --build "$build" --target package >/dev/null 2>&1 && deb=$(ls "$build"/quelo_*.deb 2>/dev/null | head -n1) && [[ -n $deb ]]; then
  echo "package $(basename "$deb"): $(stat -c %s "$deb") bytes; installed size $(dpkg-deb -f "$deb" Installed-Size) KiB" \
    "($(dpkg-deb -c "$deb" | awk '{s += $3} END {print s}') bytes of files)"
else
  echo "package: not built"
fi

section "cold start and idle memory: Quelo on Chromium and on WebKitGTK, against Chromium in app mode"
bash bench/startup_memory.sh "$build"
section "bridge round trip from the page, WebKitGTK"
QUELO_ENGINE=webkitgtk bash bench/bridge_round_trip.sh "$build"
section "bridge round trip from the page, Chromium"
QUELO_ENGINE=chromium bash bench/bridge_round_trip.sh "$build"
section "first speak after the sentence-completing piece"
bash bench/first_speak_latency.sh "$build"
section "splitter cost"
bash bench/splitter_cost.sh
section "relay (http_post) against plain libcurl"
bash bench/http_post_overhead.sh "$build"
section "relay against plain libcurl, every thread on one CPU (without this machine's cross-CPU wake-ups)"
taskset -c 0 bash bench/http_post_overhead.sh "$build" --runs=0
exit 0
