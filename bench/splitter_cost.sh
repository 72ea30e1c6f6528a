#!/usr/bin/env bash
# Cost of the page's sentence cutter on replies of 1 KB to 1 MB, in Debian's Chromium.
#   bash bench/splitter_cost.sh          (RUNS=N for another number of runs; CHROMIUM=path for another browser)
# Needs the page-test tooling (npm ci) and Chromium, as the test run installs them. Never fails on a time.
set -uo pipefail
cd "$(dirname "$0")/.."
[[ -d node_modules/playwright-core ]] || { echo "splitter cost: no node_modules/playwright-core (run npm ci first)" >&2; exit 1; }
exec node bench/splitter_cost.mjs
