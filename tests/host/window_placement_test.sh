#!/usr/bin/env bash
# The window goes back where the user left it: moved, closed and started again, it shows at the same place; on a
# screen too small for that place it shows centred and whole. A drag writes the place once, after it rests.
source "$(dirname "$0")/harness.sh"

harness_need xwininfo xprop xdotool strace || harness_finish
harness_start_display 1280x1024 || harness_finish
harness_new_home
placement_file="$XDG_DATA_HOME/com.morvelan.quelo/window-placement"

# The window's outer frame as "x y width height": its own area widened by the frame the window manager drew.
frame_of() {
  local info extents left right top bottom x y width height
  info=$(xwininfo -id "$APP_WINDOW") || return 1
  extents=$(xprop -id "$APP_WINDOW" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')
  IFS=, read -r left right top bottom <<<"$extents"
  [[ -n $bottom ]] || return 1
  x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
  width=$(sed -n 's/^ *Width: *//p' <<<"$info")
  height=$(sed -n 's/^ *Height: *//p' <<<"$info")
  echo "$((x - left)) $((y - top)) $((width + left + right)) $((height + top + bottom))"
}
frame_is() { [[ $(frame_of) == "$1" ]]; }

start_app() {
  harness_start_app "$QUELO_BIN"
  harness_wait_window 60 || return 1
  harness_poll 60 frame_of >/dev/null
}
close_app() {
  harness_close_window
  harness_wait_exit
}

# First start: the window shows where it stays, with no jump after it appears (the decoration's size is only known
# once it is shown). Then a drag: many small moves in a row, the place written once after they end.
harness_start_app "$QUELO_BIN"
harness_wait_window 60 || harness_finish
first_frame="" frames_seen=""
for _ in $(seq 1 60); do
  if frame=$(frame_of) && [[ $frame != "${frames_seen##* -> }" ]]; then
    [[ -z $first_frame ]] && first_frame=$frame frames_seen=$frame || frames_seen+=" -> $frame"
  fi
  sleep 0.05
done
check "a first start shows the window where it stays: $frames_seen" [ "$frames_seen" = "$first_frame" ]
harness_poll 60 test -f "$placement_file"
for step in $(seq 0 10 200); do xdotool windowmove "$APP_WINDOW" $((700 + step)) $((100 + step)); done
# The last step puts the window's own corner at x 900: the frame is then past 890 whatever the decoration.
moved_right() { local frame; frame=$(frame_of) && (( ${frame%% *} > 890 )); }
harness_poll 60 moved_right
check "the drag took the frame to the right half of the screen" moved_right
moved=$(frame_of)
saved_at() { [[ "$(sed -n 's/^x=//p' "$placement_file") $(sed -n 's/^y=//p' "$placement_file")" == "${moved% * *}" ]]; }
harness_poll 60 saved_at
check "the place is written once the window rests" saved_at
close_app
check "closing the moved window exits with status 0" [ "$APP_STATUS" = 0 ] || cat "$APP_ERR"

# Started again: the same place, counted in writes of the place file while a drag goes on.
start_app || harness_finish
harness_poll 10 frame_is "$moved"
check "the next start shows the frame at the same place ($moved), not at ($(frame_of))" frame_is "$moved"
strace -f -e trace=rename -o "$HARNESS_DIR/renames" -p "$APP_PID" 2>"$HARNESS_DIR/strace.log" &
tracer=$!
harness_poll 60 grep -q attached "$HARNESS_DIR/strace.log"
for step in $(seq 1 30); do xdotool windowmove "$APP_WINDOW" $((600 + step)) $((150 + step)); done
dragged=$(frame_of)
saved_dragged() { [[ "$(sed -n 's/^x=//p' "$placement_file") $(sed -n 's/^y=//p' "$placement_file")" == "${dragged% * *}" ]]; }
harness_poll 60 saved_dragged
kill "$tracer" 2>/dev/null; wait "$tracer" 2>/dev/null
writes=$(grep -c 'window-placement.new' "$HARNESS_DIR/renames")
echo "# writes of the place during a drag of 30 steps: $writes"
check "a drag of 30 steps writes the place once or twice, not per step" bash -c "(( $writes >= 1 && $writes <= 2 ))"
close_app

# A smaller screen that cannot hold that place: centred and whole.
harness_start_display 1024x768 || harness_finish
start_app || harness_finish
centred() {
  local x y width height
  read -r x y width height <<<"$(frame_of)"
  (( x >= 0 && y >= 0 && x + width <= 1024 && y + height <= 768 )) &&
    (( x - (1024 - x - width) <= 2 && (1024 - x - width) - x <= 2 )) &&
    (( y - (768 - y - height) <= 2 && (768 - y - height) - y <= 2 ))
}
harness_poll 10 centred
check "on a 1024x768 screen the frame is whole and centred ($(frame_of))" centred
close_app

harness_finish
