#!/usr/bin/env bash
# Starts in a home that cannot take a file (mounted read-only, or full): the web view's sandbox kept its sockets
# and bubblewrap's information file there when the session names no runtime folder, and a full home ended the
# program. Each start shows its window with the sandbox on and says in plain lines what it cannot keep.
source "$(dirname "$0")/harness.sh"

harness_need unshare mount pgrep bwrap || harness_finish
harness_bubblewrap_runs || harness_skip "bubblewrap cannot start here, so the app runs without the sandbox these starts check"
unshare --map-root-user --mount true 2>/dev/null || harness_skip "no user namespace can be made here to mount a home read-only"
harness_start_display || harness_finish
unset XDG_RUNTIME_DIR
# The spare runtime folder lands in the test's own folder.
export TMPDIR="$HARNESS_DIR/tmp"
mkdir -p "$TMPDIR"


# Runs the app in a mount namespace of its own (a user namespace gives the right to mount) after `prepare`
# has changed the home there.
start_in_home() {
  local what=$1 prepare=$2
  harness_new_home
  harness_start_app unshare --map-root-user --mount -- bash -c "$prepare"' && exec "$0"' "$QUELO_BIN"
  harness_check_sandboxed_run "$what"
}
# The lines of a start whose home cannot take a file: the sandbox's folder moves, (where not even the profile
# folder can be made) a second start cannot find this one, the profile is not kept.
home_lines() {
  local profile="$XDG_DATA_HOME/com.morvelan.quelo"
  echo "the folder $HOME/.cache cannot take a file ($1): the web view's sandbox keeps its sockets in $TMPDIR/quelo-runtime-"
  [[ -n ${2:-} ]] && echo "a second start on this profile cannot be told apart: $profile: $1"
  echo "the profile folder $profile cannot take a file ($1): settings changed now are not kept"
}
said_lines() { harness_own_lines | sed -E 's#(quelo-runtime-)[A-Za-z0-9]{6}#\1#'; }

start_in_home "read-only home" 'mount --bind "$HOME" "$HOME" && mount -o remount,bind,ro "$HOME"'
check "read-only home: plain lines say what moved and what is not kept" \
  [ "$(said_lines)" = "$(home_lines 'Read-only file system' unguarded)" ]

# A home that is full to the last block.
start_in_home "full home" \
  'mount -t tmpfs -o size=256k tmpfs "$HOME" && { cat /dev/zero >"$HOME/filler" 2>/dev/null; true; }'
check "full home: plain lines say what moved and what is not kept" [ "$(said_lines)" = "$(home_lines 'No space left on device')" ]

harness_finish
