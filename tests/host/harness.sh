# Harness for host tests: the real app in a private X display (Xvfb) with a real window manager (openbox) and a
# private D-Bus session, a fresh home for its profile, and helpers that read the window back and close it as a
# user would. Source it from a test script (bash), then:
#
#   harness_start_display [WxH]        # exports DISPLAY and DBUS_SESSION_BUS_ADDRESS; all is torn down at exit
#                                      # (HARNESS_WINDOW_MANAGER=none: no openbox on it)
#   harness_new_home                   # fresh HOME and XDG_DATA_HOME (an empty web view profile)
#   harness_start_app BIN [ARGS...]    # sets APP_PID; the app's stdout goes to $APP_OUT, stderr to $APP_ERR
#   harness_wait_window [SECONDS]      # sets APP_WINDOW to the app's visible top-level window (X id)
#   harness_wait_output REGEX [SECS]   # prints the first stdout line matching REGEX; fails when none comes
#   harness_close_window               # asks the window manager to close APP_WINDOW (_NET_CLOSE_WINDOW)
#   harness_wait_exit [SECONDS]        # sets APP_STATUS to the app's exit status; fails if it keeps running
#   harness_need TOOL...               # fails, naming each TOOL that is not on the PATH
#   check "what is expected" COMMAND...   # runs COMMAND (e.g. [ "$a" = b ]) and records ok / not ok
#   harness_finish                     # exit status 1 when any check failed
#
# CTest passes the binaries in the environment: QUELO_BIN (the app), QUELO_PROBE_HOST (the app serving the
# probe page, printing document titles), QUELO_CLOSE_WINDOW (the close helper). Tests that use the display must
# hold CTest's RESOURCE_LOCK "display".

set -uo pipefail

HARNESS_DIR=$(mktemp -d /tmp/quelo-host-test.XXXXXX)
HARNESS_FAILURES=0
HARNESS_PIDS=()
APP_PID=""
APP_WINDOW=""
APP_STATUS=""
APP_OUT=""
APP_ERR=""

harness_cleanup() {
  local pid
  [[ -n "$APP_PID" ]] && kill -9 "$APP_PID" 2>/dev/null
  for ((i = ${#HARNESS_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${HARNESS_PIDS[i]}
    kill "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  rm -rf "$HARNESS_DIR"
}
trap harness_cleanup EXIT

harness_fail() {
  echo "harness: $*" >&2
  HARNESS_FAILURES=$((HARNESS_FAILURES + 1))
  return 1
}

# Polls COMMAND every 0.1 s until it succeeds or SECONDS pass. Deadlines are generous (a minute) and cost nothing
# when things go well: a busy machine may take many times longer than an idle one.
harness_poll() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS >= deadline)) && return 1
    sleep 0.1
  done
}

# A missing tool fails the test with its name, rather than as a wrong figure further on.
harness_need() {
  local tool missing=0
  for tool; do
    command -v "$tool" >/dev/null 2>&1 || { harness_fail "'$tool' is missing (bash scripts/setup.sh installs it)"; missing=1; }
  done
  return "$missing"
}

harness_start_display() {
  harness_need Xvfb dbus-daemon openbox xprop xdotool || return 1
  local display_file="$HARNESS_DIR/display"
  : >"$display_file"
  Xvfb -displayfd 9 -screen 0 "${1:-1280x1024}x24" -nolisten tcp 9>"$display_file" >"$HARNESS_DIR/xvfb.log" 2>&1 &
  HARNESS_PIDS+=($!)
  harness_poll 60 test -s "$display_file" || { harness_fail "Xvfb did not start"; return 1; }
  export DISPLAY=":$(head -n1 "$display_file")"
  unset WAYLAND_DISPLAY

  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || { harness_fail "no D-Bus session"; return 1; }
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
  HARNESS_PIDS+=("$(sed -n 2p <<<"$bus")")

  # No accessibility bus in tests: it would only add a start-up delay.
  export NO_AT_BRIDGE=1 GDK_BACKEND=x11
  # A display without any window manager, for what the app says where nothing keeps windows on top.
  [[ "${HARNESS_WINDOW_MANAGER:-openbox}" = none ]] && return 0

  # Once in a long run openbox came up on no display within a minute; a second try is started if the first has
  # ended, and what each said is shown when none comes up.
  local try
  for try in 1 2; do
    openbox --sm-disable >"$HARNESS_DIR/openbox.$try.log" 2>&1 &
    HARNESS_PIDS+=($!)
    harness_poll 30 harness_window_manager_up && break
    kill -0 "${HARNESS_PIDS[-1]}" 2>/dev/null && harness_poll 30 harness_window_manager_up && break
    echo "harness: openbox try $try on $DISPLAY said:" >&2
    cat "$HARNESS_DIR/openbox.$try.log" >&2
    kill "${HARNESS_PIDS[-1]}" 2>/dev/null
  done
  harness_window_manager_up || { harness_fail "openbox did not start"; cat "$HARNESS_DIR/xvfb.log" >&2; return 1; }
}

harness_window_manager_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }

harness_new_home() {
  export HOME
  HOME=$(mktemp -d "$HARNESS_DIR/home.XXXXXX")
  export XDG_DATA_HOME="$HOME/.local/share"
  export XDG_CACHE_HOME="$HOME/.cache" XDG_CONFIG_HOME="$HOME/.config"
}

harness_start_app() {
  APP_OUT=$(mktemp "$HARNESS_DIR/out.XXXXXX")
  APP_ERR=$(mktemp "$HARNESS_DIR/err.XXXXXX")
  APP_WINDOW=""
  APP_STATUS=""
  "$@" >"$APP_OUT" 2>"$APP_ERR" &
  APP_PID=$!
}

# The app's window belongs to the app, or to the browser it drives (its child) when it runs on Chromium.
harness_find_window() {
  local pid
  for pid in "$APP_PID" $(pgrep -P "$APP_PID"); do
    APP_WINDOW=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1)
    [[ -n "$APP_WINDOW" ]] && return 0
  done
  return 1
}

# The visible top-level windows of the app (and of the browser it drives), one X id a line.
harness_app_windows() {
  local pid
  for pid in "$APP_PID" $(pgrep -P "$APP_PID"); do xdotool search --onlyvisible --pid "$pid" 2>/dev/null; done
}

# The origin the app serves its own page under: a scheme of its own on WebKitGTK, a .localhost name on Chromium.
harness_local_origin() {
  if [[ "${QUELO_ENGINE:-}" == chromium ]]; then echo "http://quelo.localhost"; else echo "quelo://localhost"; fi
}

harness_wait_window() {
  harness_poll "${1:-60}" harness_find_window || { harness_fail "the app showed no window"; cat "$APP_ERR" >&2; return 1; }
}

harness_output_line() { grep -m1 -E "$1" "$APP_OUT"; }

harness_wait_output() {
  local line
  harness_poll "${2:-60}" harness_output_line "$1" >/dev/null ||
    { harness_fail "no output line matching $1"; cat "$APP_OUT" "$APP_ERR" >&2; return 1; }
  harness_output_line "$1"
}

harness_close_window() {
  "$QUELO_CLOSE_WINDOW" "$APP_WINDOW"
}

harness_wait_exit() {
  if ! harness_poll "${1:-60}" bash -c "! kill -0 $APP_PID 2>/dev/null"; then
    harness_fail "the app is still running"
    kill -9 "$APP_PID" 2>/dev/null
  fi
  wait "$APP_PID"
  APP_STATUS=$?
  APP_PID=""
}

check() {
  local what=$1; shift
  if "$@"; then
    echo "ok - $what"
  else
    echo "not ok - $what"
    HARNESS_FAILURES=$((HARNESS_FAILURES + 1))
  fi
}

# For the app just started: requires its window and a sandboxed web process, closes the window and requires exit
# status 0; each check's text begins with `what`.
harness_check_sandboxed_run() {
  local what=$1
  if harness_wait_window 60; then
    harness_poll 60 harness_sandboxed_web_process
    check "$what: the web content runs in the sandbox" harness_sandboxed_web_process
    harness_close_window
  else
    check "$what: the app shows its window" false
  fi
  harness_wait_exit
  check "$what: closing the window exits with status 0" [ "$APP_STATUS" = 0 ]
}

# The app's web content processes (its descendants), and whether one runs in a PID namespace of its own
# (bubblewrap's sandbox).
harness_web_processes() {
  local pid parent args
  local -A ours=(["$APP_PID"]=1)
  while read -r pid parent args; do
    [[ -n ${ours[$parent]:-} ]] || continue
    ours[$pid]=1
    [[ $args == *WebKitWebProcess* ]] && echo "$pid"
  done < <(ps -eo pid=,ppid=,args= --sort=start_time)
}
harness_sandboxed_web_process() {
  local pid own_namespace
  own_namespace=$(readlink /proc/self/ns/pid)
  for pid in $(harness_web_processes); do
    [[ $(readlink "/proc/$pid/ns/pid" 2>/dev/null) != "$own_namespace" ]] && return 0
  done
  return 1
}
# Lines of the app's error stream that are not the engine's or the toolkit's own chatter (of the app and of its
# helper processes).
harness_own_lines() { grep -vE '^$|^\((quelo|WebKit[A-Za-z]*|process):[0-9]+\)|^\*\* ' "$APP_ERR"; }

# Ends the test as skipped (CTest's skip code), saying why, where this machine cannot give what it checks.
harness_skip() {
  echo "skipped: $*"
  exit 77
}

# True where bubblewrap can start the namespaces the web view's sandbox asks for (not, for example, in a chroot).
harness_bubblewrap_runs() {
  bwrap --ro-bind / / --dev /dev --proc /proc --unshare-pid --unshare-net --unshare-ipc --unshare-uts \
    --die-with-parent -- /bin/true >/dev/null 2>&1
}

harness_finish() {
  if ((HARNESS_FAILURES > 0)); then
    echo "$HARNESS_FAILURES check(s) failed"
    exit 1
  fi
  exit 0
}
