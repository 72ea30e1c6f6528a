// What the X display's window manager says it does, read the way EWMH asks: the manager's check window first,
// so that a list left behind by a manager that has gone counts for nothing.
#pragma once

#include "platform/stay_on_top.h"

namespace quelo::platform {

// `display` is an Xlib Display*. Call on the thread that uses the display.
AboveHint window_manager_above_hint(void* display);

// The session type: XDG_SESSION_TYPE where it names x11 or wayland, otherwise what the displays set say.
SessionType current_session_type();

}  // namespace quelo::platform
