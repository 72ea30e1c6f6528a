#!/usr/bin/env bash
# Installs what Quelo needs on a Debian 12 machine: Debian packages (as root) and, for the tests, the page-test
# tooling from npm. A second run only checks and returns quickly.
#   bash scripts/setup.sh run     what building and running the app needs (scripts/packages/run.txt)
#   bash scripts/setup.sh test    that and what the tests, benchmarks and demo need (scripts/packages/test.txt), the
#                                 real agent gateway and, unless QUELO_WINDOWS=0, the Windows stage's tools
#                                 (scripts/packages/windows.txt, through scripts/setup-windows.sh)
# It ends by checking that every command those scripts call is there, naming any that is missing and its package.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
mode=${1:-test}
case $mode in
  run) lists=("$(package_list run)") ;;
  test) lists=("$(package_list run)" "$(package_list test)") ;;
  *) warn "unknown mode '$mode' (run or test)"; exit 2 ;;
esac

mapfile -t wanted < <(package_names "${lists[@]}")
# A machine that already has a newer Node.js from elsewhere keeps it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | grep -vx -e nodejs -e npm)
fi
apt_install "${wanted[@]}"

if [[ $mode == test ]]; then
  if [[ ! -d node_modules/playwright-core ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
  # The real agent gateway the gateway stage talks to.
  bash scripts/setup-openclaw.sh
  # The Windows cross-build tools and libraries, unless the Windows stage is left out (see scripts/test.sh).
  [[ ${QUELO_WINDOWS:-1} == 0 ]] || bash scripts/setup-windows.sh
fi

bash scripts/check-commands.sh "$mode"
