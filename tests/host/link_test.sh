#!/usr/bin/env bash
# The link opener in the real window: a click on an icon inside a "_blank" https link reaches the desktop's
# default browser (here a recorder registered as the default https handler) and the page stays; a link without
# "_blank" and a click outside any link are left alone.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/bridge_helpers.sh"

harness_start_display || harness_finish
harness_new_home

# The desktop's default browser for http and https: a script that records the address it was asked to open.
RECORD="$HARNESS_DIR/opened"
: >"$RECORD"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications"
cat >"$HARNESS_DIR/record-browser" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >>"$RECORD"
SCRIPT
chmod +x "$HARNESS_DIR/record-browser"
cat >"$XDG_DATA_HOME/applications/quelo-test-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Recording browser
Exec=$HARNESS_DIR/record-browser %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
DESKTOP
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/http=quelo-test-browser.desktop
x-scheme-handler/https=quelo-test-browser.desktop
LIST

harness_start_app "$QUELO_BRIDGE_PROBE" links
harness_wait_window
boxes=$(bridge_report links)
at() { node -e 'const b = JSON.parse(process.argv[1])[process.argv[2]]; console.log(b.x, b.y)' "$boxes" "$1"; }
click_at() { xdotool mousemove --window "$APP_WINDOW" $(at "$1") click 1; }
opened() { grep -qxF "$1" "$RECORD"; }

click_at icon
r=$(bridge_report 'click' 10)
expect "$r" "the click on the icon inside the link was cancelled" 'r.target === "icon" && r.prevented === true'
expect "$r" "the page stays where it was" "r.at === '$(harness_local_origin)/'"
check "the default browser was asked to open the link" harness_poll 60 opened "https://example.com/docs"

# The nth click report ("title: click:{...}").
click_report() {
  harness_poll 60 bash -c "[ \$(grep -c '^title: click:' '$APP_OUT') -ge $1 ]"
  grep '^title: click:' "$APP_OUT" | sed -n "$1p" | sed 's/^title: click://'
}

click_at plain
r=$(click_report 2)
expect "$r" "a click outside any link is left alone" 'r.clicks === 2 && r.target === "plain" && r.prevented === false'

# Last: a same-window link is the page's to follow, so the page may not stay after it.
click_at sameWindow
r=$(click_report 3)
expect "$r" "a link without _blank is not intercepted" 'r.clicks === 3 && r.target === "same-window" && r.prevented === false'
sleep 1
check "only the _blank link reached the default browser" [ "$(cat "$RECORD")" = "https://example.com/docs" ]
check "the app still runs" kill -0 "$APP_PID"
harness_close_window
harness_wait_exit

harness_finish
