#!/usr/bin/env bash
# Part of scripts/fresh-machine-check.sh: inside an X display (xvfb-run) and a session bus, starts a window manager
# and the README's run command, waits for Quelo's window, takes a screenshot, counts its colours and closes the
# window as a user would (Alt+F4 through the window manager). Prints one line "window: ...".
#   QUELO_WINDOW_WAIT: seconds to wait for the window, building included (default 3600)
set -uo pipefail
cd "$(dirname "$0")/.." || exit
source scripts/lib.sh
# The check's own tools (scripts/packages/window-check.txt), which scripts/fresh-machine-check.sh installs.
while read -r tool package; do
  command -v "$tool" >/dev/null || { echo "window: cannot check, '$tool' ($package) is missing"; exit 1; }
done < <(package_commands "$(package_list window-check)")

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
bash scripts/run.sh &
app=$! # run.sh ends in exec, so this is the app's process once it is built
trap 'kill "$wm" 2>/dev/null; kill -9 "$app" 2>/dev/null' EXIT

deadline=$((SECONDS + ${QUELO_WINDOW_WAIT:-3600}))
window=""
# The window is the app's own on WebKitGTK, its browser's (a child) on Chromium.
app_window() {
  local pid
  for pid in "$app" $(pgrep -P "$app"); do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1)
    [[ -n $window ]] && { [[ $pid == "$app" ]] && engine=WebKitGTK || engine=Chromium; return 0; }
  done
  return 1
}
engine=""
until app_window; do
  kill -0 "$app" 2>/dev/null || { wait "$app"; echo "window: none, the run command ended with status $?"; exit 1; }
  ((SECONDS < deadline)) || { echo "window: none within ${QUELO_WINDOW_WAIT:-3600} s"; exit 1; }
  sleep 1
done

# A window the web view never paints shows one flat colour; the page has text and controls.
shot=$(mktemp --suffix=.png)
colours=0
paint_deadline=$((SECONDS + 120))
while ((SECONDS < paint_deadline)); do
  import -window "$window" "$shot" || { echo "window: 'import' could not read the window"; exit 1; }
  colours=$(convert "$shot" -format %k info:) || { echo "window: 'convert' could not count colours"; exit 1; }
  ((colours > 20)) && break
  sleep 1
done

xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
closed="closed"
close_deadline=$((SECONDS + 60))
while kill -0 "$app" 2>/dev/null; do
  ((SECONDS < close_deadline)) || { closed="still open 60 s after Alt+F4"; break; }
  sleep 0.5
done
if [[ $closed == closed ]]; then wait "$app"; status=$?; closed="closed, exit status $status"; fi

if ((colours > 20)); then echo "window: painted by $engine, $colours colours, $closed"; else echo "window: not painted by $engine ($colours colours), $closed"; fi
((colours > 20)) && [[ $closed == "closed, exit status 0" ]]
