#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer: unit and host tests (CTest) and page tests
# (node:test driving Chromium). Ends with one line: "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || { echo "0 passed, 1 failed"; exit 1; }
bash scripts/build.sh || { echo "0 passed, 1 failed"; exit 1; }

passed=0; failed=0
logs=build/test-logs; mkdir -p "$logs"

# Unit and host tests. Host tests open real windows under Xvfb; CTest runs them one at a time (RESOURCE_LOCK).
ctest --test-dir build -j2 --output-on-failure --timeout 300 2>&1 | tee "$logs/ctest.log"
total=$(grep -oE 'tests failed out of [0-9]+' "$logs/ctest.log" | grep -oE '[0-9]+$' | tail -n1)
bad=$(grep -oE '[0-9]+ tests failed out of' "$logs/ctest.log" | grep -oE '^[0-9]+' | tail -n1)
if [[ -n "$total" ]]; then
  passed=$((passed + total - bad)); failed=$((failed + bad))
elif ! grep -q 'No tests were found' "$logs/ctest.log"; then
  failed=$((failed + 1))
fi

# Page tests in Chromium.
if compgen -G "tests/page/*.test.mjs" >/dev/null; then
  node --test --test-reporter=spec tests/page/*.test.mjs 2>&1 | tee "$logs/page.log"
  p=$(grep -oE '^ℹ pass [0-9]+' "$logs/page.log" | grep -oE '[0-9]+$' | tail -n1)
  f=$(grep -oE '^ℹ fail [0-9]+' "$logs/page.log" | grep -oE '[0-9]+$' | tail -n1)
  if [[ -z "$p" ]]; then failed=$((failed + 1)); else passed=$((passed + p)); failed=$((failed + ${f:-0})); fi
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
