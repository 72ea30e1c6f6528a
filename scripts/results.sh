# shellcheck shell=bash
# Sourced by scripts/test.sh and scripts/test-windows.sh, never run: every test tool's summary reduced to the one
# result line "N passed, N failed", and those lines added up. A log that found no tests, or that has no summary
# (the tool crashed, was killed or never started), reads as "0 passed, 1 failed".
#   source scripts/results.sh

passed=0
failed=0

result_line() { echo "$1 passed, $2 failed"; }

# Adds one result line to the totals; anything else counts as one failure.
add_result() {
  if [[ $1 =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
    passed=$((passed + BASH_REMATCH[1])); failed=$((failed + BASH_REMATCH[2]))
  else
    failed=$((failed + 1))
  fi
}

add_failure() { add_result "$(result_line 0 1)"; }

# The totals as the run's result line; succeeds only when nothing failed.
total_result() {
  result_line "$passed" "$failed"
  ((failed == 0))
}

# CTest: "NN% tests passed, F tests failed out of T" (skipped tests count as passed, as CTest counts them).
ctest_result() {
  local summary bad total
  summary=$(grep -oE '[0-9]+ tests? failed out of [0-9]+' "$1" | tail -n1)
  bad=${summary%% *}; total=${summary##* }
  if [[ -z $summary ]] || ((total == 0)); then result_line 0 1; return; fi
  result_line $((total - bad)) "$bad"
}

# node:test's line-per-test reporter: "ℹ pass N", "ℹ fail N", "ℹ cancelled N". A cancelled test (one that timed out,
# or that its parent left behind) did not pass: it counts as failed. Skipped and to-do tests count as neither, and
# a run in which every test was skipped ran none.
node_test_result() {
  local pass fail cancelled
  pass=$(sed -n 's/^ℹ pass \([0-9]*\)$/\1/p' "$1" | tail -n1)
  fail=$(sed -n 's/^ℹ fail \([0-9]*\)$/\1/p' "$1" | tail -n1)
  cancelled=$(sed -n 's/^ℹ cancelled \([0-9]*\)$/\1/p' "$1" | tail -n1)
  fail=$((${fail:-0} + ${cancelled:-0}))
  if [[ -z $pass ]] || ((pass + fail == 0)); then result_line 0 1; return; fi
  result_line "$pass" "$fail"
}

# GoogleTest: "[  PASSED  ] N tests." and, when some failed, "[  FAILED  ] N tests, listed below:".
gtest_result() {
  local pass fail
  pass=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' "$1" | tail -n1)
  fail=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:$/\1/p' "$1" | tail -n1)
  if [[ -z $pass ]] || ((pass + ${fail:-0} == 0)); then result_line 0 1; return; fi
  result_line "$pass" "${fail:-0}"
}

# A script that prints its own result line (scripts/test-windows.sh): its last one.
own_result() {
  local line
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$1" | tail -n1)
  echo "${line:-$(result_line 0 1)}"
}
