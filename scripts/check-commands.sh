#!/usr/bin/env bash
# Checks that every external command the build (run), or the build, tests, benchmarks and demo (test) call is on
# the PATH, and names each missing one with the Debian package that brings it. The commands are the second column
# of the package lists (scripts/packages/): run.txt for run; run.txt and test.txt for test, and windows.txt unless
# QUELO_WINDOWS=0 leaves the Windows stage out.
#   bash scripts/check-commands.sh run|test
set -uo pipefail
cd "$(dirname "$0")/.." || exit
source scripts/lib.sh
mode=${1:-test}
case $mode in
  run) lists=("$(package_list run)") ;;
  test) lists=("$(package_list run)" "$(package_list test)")
        [[ ${QUELO_WINDOWS:-1} == 0 ]] || lists+=("$(package_list windows)") ;;
  *) warn "unknown mode '$mode' (run or test)"; exit 2 ;;
esac

absent=0
while read -r command package; do
  if ! command -v "$command" >/dev/null 2>&1; then
    warn "missing command '$command' (Debian package $package)"
    absent=$((absent + 1))
  fi
done < <(package_commands "${lists[@]}")
((absent == 0)) || { warn "$absent command(s) missing"; exit 1; }
