#!/usr/bin/env bash
# Fatal starts: the host says why on the error stream and ends with status 101, never with a crash.
source "$(dirname "$0")/harness.sh"

# Without a display the host cannot open its window.
harness_new_home
unset DISPLAY WAYLAND_DISPLAY
harness_start_app "$QUELO_BIN"
harness_wait_exit
check "no display: the exit status is 101" [ "$APP_STATUS" = 101 ]
check "no display: the error stream says the application failed while running" grep -q '^error while running the application: ' "$APP_ERR"

harness_start_display || harness_finish

# An exception while the host is being assembled (the test host throws from its last assembly step).
harness_new_home
harness_start_app "$QUELO_PROBE_HOST" fail-assembly
harness_wait_exit
check "exception in assembly: the exit status is 101" [ "$APP_STATUS" = 101 ]
check "exception in assembly: the error stream carries the fatal line with the exception's text" \
  grep -qx 'error while running the application: the test host refused to assemble' "$APP_ERR"

# An installed program finds the WebKitGTK engine in its own lib folder (lib/quelo beside bin/), nowhere else.
# Missing or broken, the engine cannot start: one line says why, with the status of any failed start.
installed="$HARNESS_DIR/installed"
engine_dir="$installed/lib/quelo"
engine_module="$engine_dir/libquelo-engine-webkitgtk.so"
module_dir="$installed/lib/quelo/web-process"
mkdir -p "$installed/bin" "$module_dir"
cp "$QUELO_BIN" "$installed/bin/quelo"
harness_new_home
harness_start_app "$installed/bin/quelo"
harness_wait_exit
check "engine module missing: the exit status is 101" [ "$APP_STATUS" = 101 ]
check "engine module missing: the error stream says so in one line that names the module" \
  bash -c '[ "$(cat "$1")" = "$2" ]' _ "$APP_ERR" \
  "error while running the application: the WebKitGTK engine's module is missing: $engine_module"

# A search path from the environment is not where the engine comes from.
harness_new_home
LD_LIBRARY_PATH="$QUELO_BUILD_DIR/lib/quelo" harness_start_app "$installed/bin/quelo"
harness_wait_exit
check "engine module only on LD_LIBRARY_PATH: still missing, status 101" \
  grep -qx "error while running the application: the WebKitGTK engine's module is missing: $engine_module" "$APP_ERR"

echo "not a shared object" >"$engine_module"
harness_new_home
harness_start_app "$installed/bin/quelo"
harness_wait_exit
check "engine module broken: the exit status is 101" [ "$APP_STATUS" = 101 ]
check "engine module broken: the error stream says it cannot be loaded" \
  grep -qF "error while running the application: the WebKitGTK engine's module cannot be loaded: $engine_module" "$APP_ERR"
check "engine module broken: said in one line" [ "$(wc -l <"$APP_ERR")" = 1 ]

# An installed program whose bridge module is missing would show a page without the bridge: no token store, no
# relay. It refuses to start instead. With the module in place, the same copy starts.
cp "$QUELO_BUILD_DIR/lib/quelo/libquelo-engine-webkitgtk.so" "$engine_module"
harness_new_home
harness_start_app "$installed/bin/quelo"
harness_wait_exit
check "module missing: the exit status is 101" [ "$APP_STATUS" = 101 ]
check "module missing: the error stream names the missing module" \
  grep -qx "error while running the application: the bridge's web-process module is missing: $module_dir/libquelo_bridge_channel_extension.so" "$APP_ERR"

cp "$QUELO_BUILD_DIR/web-process/libquelo_bridge_channel_extension.so" "$module_dir/"
harness_new_home
harness_start_app "$installed/bin/quelo"
harness_wait_window 60
check "module in place: the installed copy shows its window" [ -n "$APP_WINDOW" ]
harness_close_window
harness_wait_exit
check "module in place: closing the window ends it with status 0" [ "$APP_STATUS" = 0 ]

harness_finish
