# Sourced by the programs that drive the stand-ins build of the app outside CTest (screenshots, benchmarks), from the
# repository's root: points the end-to-end helpers at BUILD's binaries, then starts a private display with a window
# manager, a fresh home and an unlocked keyring, all torn down when the sourcing script exits.
#   standins_session NAME BUILD_DIR      (NAME prefixes the message when the build lacks the stand-ins host)
standins_session() {
  local name=$1 build=$2
  export QUELO_STANDINS_HOST=${QUELO_STANDINS_HOST:-$PWD/$build/tests/host/quelo_standins_host}
  export QUELO_CLOSE_WINDOW=${QUELO_CLOSE_WINDOW:-$PWD/$build/tests/host/quelo_close_window}
  export QUELO_STANDIN_AVATAR_PORT=${QUELO_STANDIN_AVATAR_PORT:-$(sed -n 's/^QUELO_STANDIN_AVATAR_PORT:STRING=//p' "$build/CMakeCache.txt")}
  [[ -x "$QUELO_STANDINS_HOST" ]] || { echo "$name: no $QUELO_STANDINS_HOST (build the tests first)" >&2; return 1; }
  source tests/host/harness.sh
  harness_start_display || return 1
  harness_new_home
  # Without a keyring the app still runs (the token stays in memory), as it would on such a desktop.
  source tests/host/e2e_keyring.sh && start_unlocked_keyring
  return 0
}
