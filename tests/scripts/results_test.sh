#!/usr/bin/env bash
# The test run's counting (scripts/results.sh) against logs the tools wrote: each tool's summary reduced to
# "N passed, N failed", a log without tests or without a summary as one failure, and the lines added up.
# The logs in logs/ are real output of CTest, node:test (its line-per-test reporter) and GoogleTest, cut short
# where a run was killed; the Windows ones are in the form scripts/test-windows.sh prints.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/results.sh
source "$here/../../scripts/results.sh"
logs=$here/logs
bad=0

expect() {
  local what=$1 want=$2 got=$3
  if [[ $got == "$want" ]]; then
    echo "ok - $what: $got"
  else
    echo "not ok - $what: got '$got', want '$want'"
    bad=$((bad + 1))
  fi
}

# parser  log  result line
cases="
ctest_result       ctest-passing.log           3 passed, 0 failed
ctest_result       ctest-one-failing.log       3 passed, 1 failed
ctest_result       ctest-no-tests.log          0 passed, 1 failed
ctest_result       ctest-cut-off.log           0 passed, 1 failed
node_test_result   node-passing.log            2 passed, 0 failed
node_test_result   node-skipped-and-todo.log   1 passed, 0 failed
node_test_result   node-timed-out.log          1 passed, 1 failed
node_test_result   node-cancelled.log          0 passed, 3 failed
node_test_result   node-all-skipped.log        0 passed, 1 failed
node_test_result   node-no-files.log           0 passed, 1 failed
node_test_result   node-no-summary.log         0 passed, 1 failed
gtest_result       gtest-passing.log           1 passed, 0 failed
gtest_result       gtest-one-failing.log       2 passed, 1 failed
gtest_result       gtest-none.log              0 passed, 1 failed
gtest_result       gtest-crashed.log           0 passed, 1 failed
own_result         windows-own-line.log        8 passed, 1 failed
own_result         windows-skipped.log         0 passed, 0 failed
own_result         windows-cut-off.log         0 passed, 1 failed
"
while read -r parser log want; do
  [[ -n $parser ]] || continue
  expect "$parser $log" "$want" "$("$parser" "$logs/$log")"
done <<<"$cases"

# A missing log (the stage never wrote one) is a failure too.
expect "ctest_result of a missing log" "0 passed, 1 failed" "$(ctest_result "$logs/absent.log" 2>/dev/null)"
expect "node_test_result of a missing log" "0 passed, 1 failed" "$(node_test_result "$logs/absent.log" 2>/dev/null)"

# The totals: lines add up, anything that is not a result line counts as one failure, and the run's line fails
# exactly when something failed.
passed=0 failed=0
add_result "3 passed, 0 failed"
add_result "12 passed, 2 failed"
expect "two lines added" "15 passed, 2 failed" "$(total_result)"
add_result ""
add_result "passed"
expect "an empty line and a stray word are failures" "15 passed, 4 failed" "$(total_result)"
passed=0 failed=0
add_result "7 passed, 0 failed"
add_result "0 passed, 0 failed"
total_result >/dev/null
expect "a run without failures succeeds" "0" "$?"
add_failure
total_result >/dev/null
expect "a run with one failure fails" "1" "$?"

((bad == 0))
