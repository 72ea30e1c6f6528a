/*
 * Asks an X11 window manager, through the EWMH root-window properties, whether it announces the
 * keep-above state, and reads the session type from the environment. list_property reads one
 * property while a temporary error handler swallows errors from windows that may have vanished;
 * window_manager_above_hint uses it three times, first to confirm a live manager through its check
 * window, then to look for the above atom.
 */
#include "platform/linux/x11_window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace quelo::platform {
namespace {

// A 32-bit list property, or nothing when the window or the property is missing. A window named by another
// program may be gone: the error that reading it gives is kept from the display's own error handler.
std::optional<std::vector<unsigned long>> list_property(Display* display, Window window, Atom name,
                                                        Atom type) {
  static bool failed = false;
  // Reset on each call: the capture-less lambda can only report through this static.
  failed = false;
  // Flushes earlier requests so that only errors from this read reach the temporary handler.
  XSync(display, False);
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) {
    failed = true;
    return 0;
  });
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, name, 0, 1 << 16, False, type, &actual, &format,
                                        &count, &after, &data);
  // Forces the reply and any error to arrive before the previous handler is put back.
  XSync(display, False);
  XSetErrorHandler(previous);
  std::optional<std::vector<unsigned long>> values;
  // A property of another type or format counts as missing, not as an empty list.
  if (status == Success && !failed && data != nullptr && format == 32 && actual == type) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    values.emplace(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

}  // namespace

AboveHint window_manager_above_hint(void* opaque) {
  auto* display = static_cast<Display*>(opaque);
  const Window root = DefaultRootWindow(display);
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const auto named = list_property(display, root, check, XA_WINDOW);
  if (!named || named->empty()) return AboveHint::no_window_manager;
  // The check window names itself while its manager lives.
  const auto itself = list_property(display, named->front(), check, XA_WINDOW);
  if (!itself || itself->empty() || itself->front() != named->front()) return AboveHint::no_window_manager;
  const auto supported = list_property(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM);
  const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
  return supported && std::ranges::find(*supported, above) != supported->end() ? AboveHint::announced
                                                                               : AboveHint::not_announced;
}

SessionType current_session_type() {
  const SessionType said = session_type_named(std::getenv("XDG_SESSION_TYPE"));
  // A named type wins; unset or unknown values fall back to the display variables, Wayland checked
  // first.
  if (said != SessionType::other) return said;
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (set("WAYLAND_DISPLAY")) return SessionType::wayland;
  if (set("DISPLAY")) return SessionType::x11;
  return SessionType::other;
}

}  // namespace quelo::platform
