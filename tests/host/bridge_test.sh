#!/usr/bin/env bash
# The bridge in the real window: the page's error table, the grant refusing window operations, always on top read
# back from the window manager, two calls in flight at once, and a cross-origin frame that gets nothing.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/bridge_helpers.sh"

harness_start_display || harness_finish
harness_new_home

start_bridge_server || harness_finish

# The page's own calls, then two calls in flight, then a cross-origin frame; one start of the app.
harness_start_app "$QUELO_BRIDGE_PROBE" calls,parallel,frame "$SERVER_URL"
harness_wait_window
before=$(window_geometry)
r=$(bridge_report calls)
expect "$r" "hostBridge is defined before the page's script" 'r.present'
expect "$r" "hostBridge is frozen and keeps its own functions" 'r.frozen && r.table.unknown.rejected === "Command nope not found"'
expect "$r" "every rejection is a plain string" 'Object.values(r.table).every((o) => o.type === "string" || "resolved" in o)'
expect "$r" "a missing key names command and key" 'r.table.missingKey.rejected === "command http_post missing required key url"'
expect "$r" "a wrong type carries the reader's reason" \
  'r.table.wrongType.rejected === "invalid args `url` for command `http_post`: invalid type: integer `5`, expected a string"'
expect "$r" "raw bytes are refused" \
  'r.table.bytes.rejected === "command http_post expected a value for key url but the IPC call used a bytes payload"'
expect "$r" "closing, hiding and spawning are refused by the grant" \
  'r.table.close.rejected === "Command window.close not allowed by ACL" && r.table.hide.rejected === "Command window.hide not allowed by ACL" && r.table.spawn.rejected === "Command opener.spawn not allowed by ACL"'
expect "$r" "open refuses a file address with the scope text" 'r.table.fileLink.rejected.startsWith("Scoped command argument at position 0 was found, but failed regex validation ^((mailto:")'
expect "$r" "unknown keys are ignored" 'r.table.unknownKeyIgnored.resolved === ""'
expect "$r" "setAlwaysOnTop resolves with no value" 'r.table.setAlwaysOnTop.resolved === null && r.table.setAlwaysOnTop.type === "undefined"'
expect "$r" "a same-origin child frame gets no bridge" 'r.sameOriginChildHasBridge === false'
sleep 0.5
check "the refused window operations left the window as it was" [ "$(window_geometry)" = "$before" ]
check "the window is still shown" bash -c "xwininfo -id $APP_WINDOW | grep -q IsViewable"
check "the app still runs" kill -0 "$APP_PID"

# The server answers only once both requests are waiting, each with its own body.
r=$(bridge_report parallel 20)
expect "$r" "two calls run at once and each settles with its own result" \
  'r[0].resolved === "echo:one" && r[1].resolved === "echo:two"'

r=$(bridge_report frame 20)
expect "$r" "the cross-origin frame has no hostBridge" 'r.hasBridge === false'
expect "$r" "the frame cannot reach the page's bridge" 'r.topBridge === "blocked" && r.topStream === "blocked"'
expect "$r" "no message channel is exposed to the frame" 'r.handlers.length === 0'
sleep 1
check "the window is still above others: the forged request changed nothing" window_above
harness_close_window
harness_wait_exit 5

# Always on top, read back from the window manager. The page holds each state for 1.5 s.
harness_start_app "$QUELO_BRIDGE_PROBE" ontop
harness_wait_window
check "the window starts above others" harness_poll 5 window_above
placed=$(window_geometry)
r=$(bridge_report ontop-false)
check "setAlwaysOnTop(false) takes the window out of the above band" harness_poll 2 window_not_above
harness_wait_output '^title: ontop-true:' >/dev/null
check "setAlwaysOnTop(true) puts it back" harness_poll 2 window_above
harness_wait_output '^title: ontop-done:' >/dev/null
check "repeating the call changes nothing further" window_above
check "the window was neither moved nor resized" [ "$(window_geometry)" = "$placed" ]
harness_close_window
harness_wait_exit 5

harness_finish
