#!/usr/bin/env bash
# The released app's window: size, always on top, empty title, its icon, a painted page, its profile folder, and
# that closing it ends the process with status 0.
source "$(dirname "$0")/harness.sh"

harness_need xwininfo xprop import convert || harness_finish
harness_start_display || harness_finish
harness_new_home
harness_start_app "$QUELO_BIN"
harness_wait_window || harness_finish

geometry=$(xwininfo -id "$APP_WINDOW")
check "inner width is 360" grep -qE '^ +Width: 360$' <<<"$geometry"
check "inner height is 640" grep -qE '^ +Height: 640$' <<<"$geometry"
harness_poll 60 bash -c "xprop -id $APP_WINDOW _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE"
check "the window manager keeps it above others" bash -c "xprop -id $APP_WINDOW _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE"
title_is_empty() {
  [ "$(xprop -id "$APP_WINDOW" _NET_WM_NAME WM_NAME)" = $'_NET_WM_NAME(UTF8_STRING) = \nWM_NAME(STRING) = ' ]
}
# A Chromium-family browser names its app window after the page as the page loads, and the host takes the name
# back: on a slow machine (a sanitizer build) the browser's name can still be there just after the window appears.
harness_poll 10 title_is_empty
check "the title is empty" title_is_empty
check "the window carries a 16x16 icon" bash -c "xprop -id $APP_WINDOW _NET_WM_ICON | grep -qF 'Icon (16 x 16)'"
# A window the web view never paints shows one flat colour; the page has text and controls. A failed read is an
# error with the tool's own message, never a count.
painted_colours() {
  import -window "$APP_WINDOW" "$HARNESS_DIR/window.png" && convert "$HARNESS_DIR/window.png" -format %k info:
}
is_painted() {
  local colours
  colours=$(painted_colours) && ((colours > 20))
}
harness_poll 60 is_painted
check "the page is painted in the window (more than 20 colours)" is_painted
check "the web view profile is in XDG_DATA_HOME/com.morvelan.quelo" [ -d "$XDG_DATA_HOME/com.morvelan.quelo" ]

harness_close_window
harness_wait_exit
check "closing the window exits with status 0" [ "$APP_STATUS" = 0 ]

harness_finish
