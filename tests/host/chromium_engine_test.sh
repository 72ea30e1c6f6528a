#!/usr/bin/env bash
# The Chromium engine's browser is Quelo's own: its profile folder is inside Quelo's, it listens on no port, a
# browser the user runs is left alone, and it never outlives Quelo (window closed, Quelo killed). And it is the engine
# Quelo picks by itself wherever such a browser is installed.
source "$(dirname "$0")/harness.sh"

harness_need chromium pgrep || harness_finish
harness_start_display || harness_finish
harness_new_home
export QUELO_ENGINE=chromium
profile="$XDG_DATA_HOME/com.morvelan.quelo/browser"

# Every process below PID (children, their children, ...), one pid a line.
descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}
none_alive() {
  local pid
  for pid; do kill -0 "$pid" 2>/dev/null && return 1; done
  return 0
}
# Processes whose command line names a profile folder, one pid a line.
using_profile() { pgrep -f -- "--user-data-dir=$1( |$)"; }
none_using_profile() { ! using_profile "$1" >/dev/null; }

# The user's own browser, with its own profile, running before Quelo starts.
user_profile="$HOME/.config/chromium"
chromium --headless --no-sandbox --user-data-dir="$user_profile" --remote-debugging-port=0 about:blank \
  >/dev/null 2>&1 &
user_browser=$!
HARNESS_PIDS+=("$user_browser")
harness_poll 60 using_profile "$user_profile" >/dev/null || harness_fail "the user's browser did not start"

harness_start_app "$QUELO_BIN"
harness_wait_window || harness_finish
browser=$(pgrep -P "$APP_PID" | head -n1)
check "the browser is a child of Quelo" [ -n "$browser" ]
command_line=$(tr '\0' ' ' </proc/"$browser"/cmdline)
check "the browser's profile is Quelo's own" grep -qF -- "--user-data-dir=$profile " <<<"$command_line"
check "the browser is driven over the pipe, not a port" \
  bash -c 'grep -qF -- "--remote-debugging-pipe" <<<"$1" && ! grep -q -- "--remote-debugging-port" <<<"$1"' _ "$command_line"
check "nothing of the browser listens on a TCP port" \
  bash -c "! ss -ltnp 2>/dev/null | grep -qE 'pid=($(using_profile "$profile" | paste -sd'|'))[,)]'"
check "the profile folder exists" [ -d "$profile" ]
check "the window carries the desktop entry's class" bash -c "xprop -id $APP_WINDOW WM_CLASS | grep -qF '\"quelo\"'"
harness_poll 60 bash -c "xprop -id $APP_WINDOW _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE"
check "the window manager keeps it above others" bash -c "xprop -id $APP_WINDOW _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE"

# On Chromium, Quelo's own process leaves WebKitGTK unloaded: neither its engine module nor GTK or WebKit.
maps_name() { grep -qF -- "$2" "/proc/$1/maps"; }
maps_no_name() { ! maps_name "$@"; }
check "Quelo's process maps GLib, which both engines use" maps_name "$APP_PID" libglib-2.0
for library in libquelo-engine-webkitgtk libwebkit2gtk libjavascriptcoregtk libgtk-3 libgdk-3; do
  check "on Chromium, Quelo's process does not map $library" maps_no_name "$APP_PID" "$library"
done

# Killed outright, Quelo cannot tidy up: the closed pipe must end the browser by itself.
browser_tree=$(descendants "$APP_PID" | tr '\n' ' ')
check "the browser runs its own helper processes" [ "$(wc -w <<<"$browser_tree")" -gt 2 ]
kill -9 "$APP_PID"
wait "$APP_PID" 2>/dev/null
APP_PID=""
check "SIGKILL of Quelo leaves no browser process within 30 s" harness_poll 30 none_alive $browser_tree
check "no process uses Quelo's browser profile any more" none_using_profile "$profile"
check "the user's own browser is left alone" kill -0 "$user_browser"

# Closing the window ends Quelo with status 0, and the browser with it. This start also takes switches of a test
# run's own (QUELO_BROWSER_ARGS), long ones: each reaches the browser whole.
first_switch="--quelo-test-first=$(printf 'a%.0s' {1..48})"
second_switch="--quelo-test-second=$(printf 'b%.0s' {1..48})"
export QUELO_BROWSER_ARGS="$first_switch $second_switch"
harness_start_app "$QUELO_BIN"
unset QUELO_BROWSER_ARGS
harness_wait_window || harness_finish
browser=$(pgrep -P "$APP_PID" | head -n1)
# The browser rewrites its command line as one string with spaces: one switch a line either way.
command_line=$(tr '\0 ' '\n\n' </proc/"$browser"/cmdline)
check "the browser gets every switch of QUELO_BROWSER_ARGS whole" \
  bash -c 'grep -qxF -- "$1" <<<"$3" && grep -qxF -- "$2" <<<"$3"' _ "$first_switch" "$second_switch" "$command_line"
harness_close_window
harness_wait_exit
check "closing the window exits with status 0" [ "$APP_STATUS" = 0 ]
check "closing the window leaves no browser process" harness_poll 30 none_using_profile "$profile"
check "the user's own browser still runs" kill -0 "$user_browser"

# The same program on WebKitGTK loads the engine's module from the build, and GTK and WebKit with it.
export QUELO_ENGINE=webkitgtk
harness_new_home
harness_start_app "$QUELO_BIN"
harness_wait_window || harness_finish
for library in "$QUELO_BUILD_DIR/lib/quelo/libquelo-engine-webkitgtk.so" libwebkit2gtk libgtk-3; do
  check "on WebKitGTK, Quelo's process maps $library" maps_name "$APP_PID" "$library"
done
harness_close_window
harness_wait_exit
check "on WebKitGTK, closing the window exits with status 0" [ "$APP_STATUS" = 0 ]

# A home that cannot take a file: the browser gets a throw-away profile for the run, said in one line, and it is
# gone when the window closes.
export QUELO_ENGINE=chromium
if unshare --map-root-user --mount true 2>/dev/null; then
  harness_new_home
  export TMPDIR="$HARNESS_DIR/tmp"
  mkdir -p "$TMPDIR"
  harness_start_app unshare --map-root-user --mount -- \
    bash -c 'mount --bind "$HOME" "$HOME" && mount -o remount,bind,ro "$HOME" && exec "$0"' "$QUELO_BIN"
  if harness_wait_window; then
    throwaway=$(sed -n 's/^the browser.s profile folder .* cannot be made (Read-only file system): this run.s is \(.*\), removed at the end$/\1/p' "$APP_ERR")
    check "read-only home: the window shows, and one line names the run's own browser profile" \
      bash -c '[[ $1 == "$2"/quelo-browser-* && -d $1 ]]' _ "$throwaway" "$TMPDIR"
    harness_close_window
  else
    check "read-only home: the window shows" false
  fi
  harness_wait_exit
  check "read-only home: closing the window exits with status 0" [ "$APP_STATUS" = 0 ]
  check "read-only home: the run's own browser profile is removed" bash -c '[[ -z $(ls -A "$1") ]]' _ "$TMPDIR"
  unset TMPDIR
else
  echo "# skipped here: a read-only home (no user namespace can be made to mount one)"
fi

# Which engine a start picks: Chromium wherever a Chromium-family browser is found, WebKitGTK where none is or
# where asked for, with one line saying what the avatar then lacks.
unset QUELO_ENGINE
no_browser_path=$(mktemp -d "$HARNESS_DIR/path.XXXXXX")
fallback_line='quelo: no Chromium-family browser found%s; showing the page with WebKitGTK, where the avatar cannot show or hear you (install chromium for the full avatar)'
engine_of_window() {
  [[ $(xdotool getwindowpid "$APP_WINDOW" 2>/dev/null) == "$APP_PID" ]] && echo webkitgtk || echo chromium
}
while IFS='|' read -r what environment expected said suffix; do
  harness_start_app env $environment "$QUELO_BIN"
  if harness_wait_window; then
    check "$what: the page shows on $expected" [ "$(engine_of_window)" = "$expected" ]
    harness_close_window
  else
    check "$what: the app shows its window" false
  fi
  harness_wait_exit
  if [[ $said == says ]]; then
    # shellcheck disable=SC2059
    check "$what: one line says so" [ "$(grep -cxF "$(printf "$fallback_line" "$suffix")" "$APP_ERR")" = 1 ]
  else
    check "$what: nothing is said about the engine" bash -c "! grep -q 'Chromium-family' '$APP_ERR'"
  fi
done <<EOF_CASES
chromium installed, no engine named|QUELO_NOTHING=1|chromium|quiet|
WebKitGTK asked for|QUELO_ENGINE=webkitgtk|webkitgtk|quiet|
no Chromium-family browser on the PATH|PATH=$no_browser_path|webkitgtk|says|
QUELO_BROWSER names no browser|QUELO_BROWSER=$no_browser_path/chromium|webkitgtk|says| at QUELO_BROWSER
EOF_CASES

harness_finish
