#!/usr/bin/env bash
# Installs what Quelo needs on a Debian 12 machine: Debian packages (as root) and, for the tests, the page-test
# tooling from npm. A second run only checks and returns quickly.
#   bash scripts/setup.sh run     what building and running the app needs (scripts/apt-packages-run.txt)
#   bash scripts/setup.sh test    that and what the tests, benchmarks and demo need (scripts/apt-packages-test.txt)
# It ends by checking that every command those scripts call is there, naming any that is missing and its package.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-test}
case $mode in
  run) lists=(scripts/apt-packages-run.txt) ;;
  test) lists=(scripts/apt-packages-run.txt scripts/apt-packages-test.txt) ;;
  *) echo "setup: unknown mode '$mode' (run or test)" >&2; exit 2 ;;
esac

mapfile -t wanted < <(cat "${lists[@]}" | grep -v -E '^\s*(#|$)')
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
# A machine that already has a newer Node.js from elsewhere keeps it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for pkg in "${missing[@]}"; do [[ "$pkg" == nodejs || "$pkg" == npm ]] || filtered+=("$pkg"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [[ $mode == test ]]; then
  if [[ ! -d node_modules/playwright-core ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
  # Stages that other parts of the project bring: the real agent gateway, and the Windows cross-build tools.
  [[ -f scripts/setup-openclaw.sh ]] && bash scripts/setup-openclaw.sh
  # The Windows cross-build tools and libraries, unless the Windows stage is left out (see scripts/test.sh).
  if [[ ${QUELO_WINDOWS:-1} != 0 && -f scripts/setup-windows.sh ]]; then bash scripts/setup-windows.sh; fi
fi

bash scripts/check-commands.sh "$mode"
