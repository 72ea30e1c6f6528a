#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer, one stage after another: unit and host tests
# (CTest), page tests (node:test driving Chromium), the gateway tests against the real gateway, the sanitizer
# build, fuzzing and the Windows stage. Each stage prints its wall time and reduces its tool's summary to one line
# "N passed, N failed" (scripts/results.sh); the run adds them up and ends with that line for the whole run.
set -uo pipefail
cd "$(dirname "$0")/.." || exit
source scripts/results.sh
bash scripts/setup.sh test || { result_line 0 1; exit 1; }
logs=build/test-logs; mkdir -p "$logs"

# The stages, in order. The Windows stage runs by default (QUELO_WINDOWS=0 leaves it out); without a .NET SDK it
# says so in one line. Its first run on a new machine cross-builds curl, Brotli and GoogleTest into a cache and the
# program from nothing (about 20 minutes on two shared cores, see docs/windows.md); later runs take about a minute.
stages=(ctest page gateway sanitizer fuzz)
[[ ${QUELO_WINDOWS:-1} == 0 ]] || stages+=(windows)

# The real gateway takes a minute or more to start: the two the gateway stage shares (chat endpoint on and off)
# start now, in the background, while the build and the first stages run.
export QUELO_OPENCLAW_INFO="$PWD/$logs/openclaw.json" QUELO_OPENCLAW_OFF_INFO="$PWD/$logs/openclaw-off.json"
rm -f "$QUELO_OPENCLAW_INFO" "$QUELO_OPENCLAW_OFF_INFO"
gateway_pids=()
node tests/fixtures/openclaw-gateway.mjs --info "$QUELO_OPENCLAW_INFO" >"$logs/openclaw.log" 2>&1 &
gateway_pids+=($!)
node tests/fixtures/openclaw-gateway.mjs --info "$QUELO_OPENCLAW_OFF_INFO" --endpoint-off \
  >"$logs/openclaw-off.log" 2>&1 &
gateway_pids+=($!)
trap 'kill "${gateway_pids[@]}" 2>/dev/null; wait 2>/dev/null' EXIT

bash scripts/build.sh || { result_line 0 1; exit 1; }

# Runs one stage function and prints its wall time.
stage() {
  local name=$1 start=$SECONDS
  "stage_$name"
  echo "stage $name: $((SECONDS - start)) s"
}

# Unit and host tests. Host tests open real windows under Xvfb; CTest runs them one at a time (RESOURCE_LOCK).
stage_ctest() {
  ctest --test-dir build -j2 --output-on-failure --timeout 300 2>&1 | tee "$logs/ctest.log"
  add_result "$(ctest_result "$logs/ctest.log")"
}

# Page tests in Chromium.
stage_page() {
  node --test --test-reporter=spec tests/page/*.test.mjs 2>&1 | tee "$logs/page.log"
  add_result "$(node_test_result "$logs/page.log")"
}

# The relay and the page against a real agent gateway (installed by scripts/setup-openclaw.sh). The files run side
# by side: page-openclaw.test.mjs spends minutes waiting through an agent's silence while the others go on.
stage_gateway() {
  node --test --test-concurrency=2 --test-reporter=spec tests/gateway/*.test.mjs 2>&1 | tee "$logs/gateway.log"
  add_result "$(node_test_result "$logs/gateway.log")"
}

# Sanitizers: the unit and host tests again in an AddressSanitizer + UndefinedBehaviorSanitizer build. Any report
# fails the test. Programs that load GTK and WebKit keep leak detection off: the toolkit's own caches and
# one-time allocations are not released at exit and would drown out ours.
stage_sanitizer() {
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  if ! [[ -f build-asan/build.ninja ]] && ! cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
       -DQUELO_SANITIZE=ON >"$logs/asan-configure.log" 2>&1; then
    tail -n 40 "$logs/asan-configure.log"; add_failure; return
  fi
  if ! cmake --build build-asan -j2 >"$logs/asan-build.log" 2>&1; then
    tail -n 40 "$logs/asan-build.log"; add_failure; return
  fi
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan -j2 -E '^(host|packaging)[.]' --output-on-failure \
    --timeout 600 2>&1 | tee "$logs/asan-unit.log"
  add_result "$(ctest_result "$logs/asan-unit.log")"
  # Memory figures (load_*) mean nothing under the sanitizer's quarantine, and the conversation tests time what
  # must happen "at once", which a Debug sanitizer build is too slow for; they run in the ordinary build above.
  # On the Chromium engine only the tests of what that engine's own code does (window, page, bridge, streams, one
  # instance) run again here; the end-to-end ones go through the same host code as on WebKitGTK.
  local skipped_here='(chromium[.])?(load_|conversation$|openclaw_app$)'
  skipped_here+='|chromium[.](link|token|widget_contained|widget_escape|fault_app|interrupt|settings_app|avatar_media)$'
  QUELO_SANITIZED=1 ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan -R '^host[.]' -E "^host[.]($skipped_here)" \
    --output-on-failure --timeout 600 2>&1 | tee "$logs/asan-host.log"
  add_result "$(ctest_result "$logs/asan-host.log")"
}

# Fuzzing: each libFuzzer target (built with clang in build-fuzz/) runs from its seed corpus for a bounded time and
# counts as one test. New inputs go to a scratch folder, so the committed corpus stays as it is; a crash leaves its
# input in the logs folder, to become a regression case in the unit tests.
stage_fuzz() {
  local fuzz_seconds=${QUELO_FUZZ_SECONDS:-20} corpus target scratch
  if ! { [[ -f build-fuzz/build.ninja ]] || CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQUELO_FUZZ=ON \
           -DQUELO_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$logs/fuzz-configure.log" 2>&1; } ||
     ! cmake --build build-fuzz --target quelo_fuzzers -j2 >"$logs/fuzz-build.log" 2>&1; then
    tail -n 40 "$logs/fuzz-configure.log" "$logs/fuzz-build.log" 2>/dev/null; add_failure; return
  fi
  for corpus in fuzz/corpus/*/; do
    target=$(basename "$corpus")
    scratch=build-fuzz/corpus-scratch/$target; rm -rf "$scratch"; mkdir -p "$scratch"
    if build-fuzz/fuzz/fuzz_"$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
         -artifact_prefix="$logs/fuzz-$target-" "$scratch" "$corpus" >"$logs/fuzz-$target.log" 2>&1; then
      add_result "$(result_line 1 0)"
      echo "fuzz $target: passed, $(grep -oE 'number_of_executed_units: [0-9]+' "$logs/fuzz-$target.log" | grep -oE '[0-9]+$') runs"
    else
      add_failure; echo "fuzz $target: FAILED"; grep -A 30 -E 'invariant broken|ERROR:' "$logs/fuzz-$target.log" | head -n 40
    fi
  done
}

# The Windows build under Wine (scripts/test-windows.sh prints its own "N passed, N failed" line).
stage_windows() {
  bash scripts/test-windows.sh 2>&1 | tee "$logs/windows.log"
  add_result "$(own_result "$logs/windows.log")"
}

for name in "${stages[@]}"; do stage "$name"; done
total_result
