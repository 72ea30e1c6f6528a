#!/usr/bin/env bash
# The page in the real web view: the product's page runs its script under the served policy; a probe page shows
# that a style attribute is ignored while the same style from script applies, that local storage survives a
# restart, that neither the zoom shortcuts nor printing work, and that the top frame cannot be taken away from the
# page nor a new window opened.
source "$(dirname "$0")/harness.sh"

json_field() { node -e 'const r = JSON.parse(process.argv[1].replace(/^[a-z]+:/, "")); console.log(JSON.stringify(r[process.argv[2]]))' "$1" "$2"; }

harness_start_display || harness_finish

# The product's page.
harness_new_home
harness_start_app "$QUELO_PROBE_HOST" release
harness_wait_window
loaded=$(harness_wait_output '^title: loaded:' | sed 's/^title: //')
check "the page's script ran" [ "$(json_field "$loaded" pageScriptRan)" = true ]
check "the page met no policy violation" [ "$(json_field "$loaded" violations)" = '[]' ]
check "the page is a secure context" [ "$(json_field "$loaded" secure)" = true ]
check "the page runs at the host's own origin" [ "$(json_field "$loaded" origin)" = "\"$(harness_local_origin)\"" ]
harness_close_window
harness_wait_exit

# The probe page, twice with the same profile.
harness_new_home
for run in first second; do
  harness_start_app "$QUELO_PROBE_HOST" probe
  harness_wait_window
  report=$(harness_wait_output '^title: probe:' | sed 's/^title: //')
  if [[ $run == first ]]; then
    check "a style attribute in the markup has no effect" [ "$(json_field "$report" attribute)" != '"123px"' ]
    check "the same style set from script applies" [ "$(json_field "$report" script)" = '"123px"' ]
    check "the style sheet applies through its nonce" [ "$(json_field "$report" sheet)" = '"77px"' ]
    check "an inline event handler attribute does not run" [ "$(json_field "$report" handlerRan)" = false ]
    check "the style element carries a decimal nonce" bash -c "grep -qE '^\"[0-9]+\"$' <<<'$(json_field "$report" styleNonce)'"
    check "local storage starts empty" [ "$(json_field "$report" visits)" = 0 ]
  else
    check "local storage survives closing and starting again" [ "$(json_field "$report" visits)" = 1 ]
  fi
  harness_close_window
  harness_wait_exit
  check "the $run run exits with status 0" [ "$APP_STATUS" = 0 ]
done

# The input policy, in a window that has the focus: the zoom shortcuts (keys, and the control key with the wheel)
# leave the page's size alone, and printing is refused at once, without a dialog.
harness_start_app "$QUELO_PROBE_HOST" probe
harness_wait_window
harness_wait_output '^title: probe:' >/dev/null
xdotool windowactivate --sync "$APP_WINDOW" key m
marked=$(harness_wait_output '^title: mark:' 30)
xdotool key ctrl+0 ctrl+equal ctrl+plus ctrl+KP_Add ctrl+minus
xdotool mousemove --window "$APP_WINDOW" 180 50 keydown ctrl click 4 click 4 keyup ctrl
xdotool key p
printed=$(harness_wait_output '^title: printed:' 30)
check "print() returns at once" [ -n "$printed" ]
check "the zoom shortcuts leave the page's size alone" [ "${printed#title: printed:}" = "${marked#title: mark:}" ]
check "the page saw no change of its size meanwhile" \
  bash -c "! sed -n '/^title: mark:/,/^title: printed:/p' '$APP_OUT' | grep -q '^title: size:'"
check "printing opened no window" [ "$(harness_app_windows | wc -l)" = 1 ]
harness_close_window
harness_wait_exit

# Leaving the page: a local server offers another document; a click makes the page open it in a new window and
# navigate its top frame there.
port_file="$HARNESS_DIR/port"
node -e '
  const server = require("http").createServer((q, r) => { r.setHeader("content-type", "text/html"); r.end("<title>escaped</title>"); });
  server.listen(0, "127.0.0.1", () => require("fs").writeFileSync(process.argv[1], String(server.address().port)));
' "$port_file" &
HARNESS_PIDS+=($!)
harness_poll 60 test -s "$port_file"
other="http://127.0.0.1:$(cat "$port_file")/"
harness_start_app "$QUELO_PROBE_HOST" probe "$other"
harness_wait_window
harness_wait_output '^title: loaded:' >/dev/null
eval "$(xdotool getwindowgeometry --shell "$APP_WINDOW")"
xdotool mousemove --window "$APP_WINDOW" 180 400 click 1
stayed=$(harness_wait_output '^title: stayed:' 10)
check "the top frame stays on the page" [ "$stayed" = "title: stayed:$(harness_local_origin)/" ]
check "no document of another origin was shown" bash -c "! grep -q escaped '$APP_OUT'"
check "no second window opened" [ "$(harness_app_windows | wc -l)" = 1 ]
harness_close_window
harness_wait_exit

harness_finish
