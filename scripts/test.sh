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

# Adds the counts of one CTest log to the totals; a run that found no tests at all counts as one failure.
count_ctest() {
  local total bad
  total=$(grep -oE 'tests failed out of [0-9]+' "$1" | grep -oE '[0-9]+$' | tail -n1)
  bad=$(grep -oE '[0-9]+ tests failed out of' "$1" | grep -oE '^[0-9]+' | tail -n1)
  if [[ -n "$total" ]]; then passed=$((passed + total - bad)); failed=$((failed + bad)); else failed=$((failed + 1)); fi
}

# Sanitizers: the unit and host tests again in an AddressSanitizer + UndefinedBehaviorSanitizer build. Any report
# fails the test. Programs that load GTK and WebKit keep leak detection off: the toolkit's own caches and
# one-time allocations are not released at exit and would drown out ours.
stage_start=$SECONDS
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
if [[ -f build-asan/build.ninja ]] || cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUELO_SANITIZE=ON \
     >"$logs/asan-configure.log" 2>&1; then
  if cmake --build build-asan -j2 >"$logs/asan-build.log" 2>&1; then
    ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan -j2 -E '^(host|packaging)[.]' --output-on-failure \
      --timeout 600 2>&1 | tee "$logs/asan-unit.log"
    count_ctest "$logs/asan-unit.log"
    # Memory figures (load_*) mean nothing under the sanitizer's quarantine, and the conversation test times what
    # must happen "at once", which a Debug sanitizer build is too slow for; both run in the ordinary build above.
    ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan -R '^host[.]' -E '^host[.](load_|conversation$)' \
      --output-on-failure \
      --timeout 600 2>&1 | tee "$logs/asan-host.log"
    count_ctest "$logs/asan-host.log"
  else
    tail -n 40 "$logs/asan-build.log"; failed=$((failed + 1))
  fi
else
  tail -n 40 "$logs/asan-configure.log"; failed=$((failed + 1))
fi
echo "sanitizer stage: $((SECONDS - stage_start)) s"

# Fuzzing: each libFuzzer target (built with clang in build-fuzz/) runs from its seed corpus for a bounded time and
# counts as one test. New inputs go to a scratch folder, so the committed corpus stays as it is; a crash leaves its
# input in the logs folder, to become a regression case in the unit tests.
stage_start=$SECONDS
fuzz_seconds=${QUELO_FUZZ_SECONDS:-20}
if { [[ -f build-fuzz/build.ninja ]] || CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQUELO_FUZZ=ON \
       -DQUELO_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$logs/fuzz-configure.log" 2>&1; } &&
   cmake --build build-fuzz --target quelo_fuzzers -j2 >"$logs/fuzz-build.log" 2>&1; then
  for corpus in fuzz/corpus/*/; do
    target=$(basename "$corpus")
    scratch=build-fuzz/corpus-scratch/$target; rm -rf "$scratch"; mkdir -p "$scratch"
    if build-fuzz/fuzz/fuzz_"$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
         -artifact_prefix="$logs/fuzz-$target-" "$scratch" "$corpus" >"$logs/fuzz-$target.log" 2>&1; then
      passed=$((passed + 1))
      echo "fuzz $target: passed, $(grep -oE 'number_of_executed_units: [0-9]+' "$logs/fuzz-$target.log" | grep -oE '[0-9]+$') runs"
    else
      failed=$((failed + 1)); echo "fuzz $target: FAILED"; grep -A 30 -E 'invariant broken|ERROR:' "$logs/fuzz-$target.log" | head -n 40
    fi
  done
else
  tail -n 40 "$logs/fuzz-configure.log" "$logs/fuzz-build.log" 2>/dev/null; failed=$((failed + 1))
fi
echo "fuzz stage: $((SECONDS - stage_start)) s"

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
