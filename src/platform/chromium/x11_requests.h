// The two ways Quelo speaks to the X server about the browser's window: reading a property of 32-bit items, and
// asking the window manager (EWMH) to act on the window.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <cstddef>
#include <vector>

namespace quelo::platform::chromium {

// A window property of 32-bit items, read as the longs Xlib hands them back as.
inline std::vector<unsigned long> cardinals(Display* display, Window window, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 16, False, type, &actual,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    values.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

// EWMH: a client message about `window` to the root window, so that the window manager acts on it.
inline void ask_window_manager(Display* display, Window window, const char* message, std::array<long, 4> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, message, False);
  event.xclient.format = 32;
  for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(display);
}

}  // namespace quelo::platform::chromium
