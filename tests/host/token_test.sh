#!/usr/bin/env bash
# The token store through the real Secret Service: gnome-keyring in the test's private D-Bus session, reached by
# quelo-invoke and by the page through hostBridge; and a plain refusal when no Secret Service can be reached.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/bridge_helpers.sh"

harness_start_display || harness_finish
harness_new_home

# A keyring unlocked with a known password, so its default collection exists without a prompt.
echo -n test | gnome-keyring-daemon --unlock --components=secrets --daemonize >"$HARNESS_DIR/keyring.env"
keyring_pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | awk '{print $2}')
[[ -n "$keyring_pid" ]] && HARNESS_PIDS+=("$keyring_pid")
stored() { secret-tool lookup purpose gateway-token 2>/dev/null; }

out=$("$QUELO_INVOKE" set_token '{"token":"shell-token"}' 2>"$HARNESS_DIR/err"); status=$?
check "set_token resolves with an empty text" [ "$status:$out" = "0:" ]
check "the token is in the Secret Service" [ "$(stored)" = shell-token ]
check "it is filed under the application's schema" \
  bash -c "secret-tool search --all purpose gateway-token 2>&1 | grep -qx 'schema = com.morvelan.quelo'"
check "get_token reads it back" [ "$("$QUELO_INVOKE" get_token)" = shell-token ]

# From the page.
harness_start_app "$QUELO_BRIDGE_PROBE" token
harness_wait_window
r=$(bridge_report token 30)
expect "$r" "the page reads the stored token" 'r.initial.resolved === "shell-token"'
expect "$r" "the page saves a token (unknown keys ignored)" 'r.set.resolved === ""'
expect "$r" "and reads the new one back" 'r.read.resolved === "page-token-1" && r.readAgain.resolved === "page-token-1"'
expect "$r" "a token of the wrong type is refused and stores nothing" \
  'r.badType.rejected === "invalid args `token` for command `set_token`: invalid type: integer `7`, expected a string"'
check "the page's token is in the Secret Service" [ "$(stored)" = page-token-1 ]
check "the token never reaches the app's error stream" bash -c "! grep -q -e page-token-1 -e shell-token '$APP_ERR'"
harness_close_window
harness_wait_exit

out=$("$QUELO_INVOKE" set_token '{"token":""}'); status=$?
check "an empty token removes the entry" bash -c "[ '$status:$out' = '0:' ] && ! secret-tool lookup purpose gateway-token >/dev/null 2>&1"
check "get_token then resolves with an empty text" [ "$("$QUELO_INVOKE" get_token; echo ":$?")" = ":0" ]

# No Secret Service reachable at all: a plain refusal, at once.
no_bus=(env DBUS_SESSION_BUS_ADDRESS=unix:path=$HARNESS_DIR/no-such-bus)
err=$("${no_bus[@]}" timeout 20 "$QUELO_INVOKE" get_token 2>&1 >/dev/null); status=$?
check "get_token without a Secret Service fails with status 1" [ "$status" = 1 ]
check "and says it could not read the token" bash -c "grep -q '^Could not read the token: ' <<<'$err'"
err=$("${no_bus[@]}" timeout 20 "$QUELO_INVOKE" set_token '{"token":"lost"}' 2>&1 >/dev/null); status=$?
check "set_token without a Secret Service fails plainly" bash -c "[ $status = 1 ] && grep -q '^Could not save the token: ' <<<'$err'"

harness_start_app "${no_bus[@]}" "$QUELO_BRIDGE_PROBE" token
harness_wait_window
r=$(bridge_report token 30)
expect "$r" "the page gets a plain-string refusal when no Secret Service runs" \
  'r.initial.type === "string" && r.initial.rejected.startsWith("Could not read the token: ") && r.set.rejected.startsWith("Could not save the token: ")'
check "the app keeps running" kill -0 "$APP_PID"
harness_close_window
harness_wait_exit

harness_finish
