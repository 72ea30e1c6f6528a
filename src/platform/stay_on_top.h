// Whether the desktop lets Quelo keep its window above other windows, decided once for every engine. Each
// backend gathers the facts its window system gives and asks here; the settings tell the user the answer.
#pragma once

namespace quelo::platform {

// The kind of desktop session, as XDG_SESSION_TYPE names it; Windows has one kind of its own.
enum class SessionType { windows, x11, wayland, other };

// Where the window is drawn, as far as Quelo knows it.
enum class WindowBackend {
  win32,
  // An X11 window: GDK's X11 backend, or the browser's app window found on the X display (XWayland too).
  x11,
  // A native Wayland window: GDK's Wayland backend, or a browser with no X display to draw on.
  wayland,
  // Not seen yet: the browser's app window before it is found on the X display.
  unknown,
};

// What the X display's window manager announces for keeping a window above others.
enum class AboveHint {
  announced,          // _NET_WM_STATE_ABOVE is in _NET_SUPPORTED
  not_announced,      // a window manager runs and does not list it
  no_window_manager,  // nothing answers _NET_SUPPORTING_WM_CHECK
};

struct StayOnTopFacts {
  SessionType session = SessionType::other;
  WindowBackend backend = WindowBackend::unknown;
  AboveHint hint = AboveHint::no_window_manager;
};

// True where asking for the window to stay on top takes effect.
bool desktop_allows_stay_on_top(const StayOnTopFacts& facts);

// XDG_SESSION_TYPE's value ("x11", "wayland", "tty", nothing) as a session type.
SessionType session_type_named(const char* name);

}  // namespace quelo::platform
