#!/usr/bin/env bash
# What http_post costs on top of plain libcurl, and 1,000 slow relays at once, against loopback peers.
#   bash bench/http_post_overhead.sh [BUILD_DIR] [--rounds=5 --calls=1000 --concurrent=1000 --runs=3 --delay-ms=200]
# Needs a build with the tests (the quelo_bench_http_post target is built with them); builds it if missing.
set -uo pipefail
cd "$(dirname "$0")/.."
build=build
if [[ $# -gt 0 && $1 != --* ]]; then build=$1; shift; fi
program=$build/bench/quelo_bench_http_post
if [[ ! -x $program ]]; then
  [[ -f $build/build.ninja || -f $build/Makefile ]] || { echo "http_post overhead: no build in $build" >&2; exit 1; }
  cmake --build "$build" --target quelo_bench_http_post -- -j2 >&2 || exit 1
fi
exec "$program" "$@"
