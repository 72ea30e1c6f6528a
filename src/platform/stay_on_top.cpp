#include "platform/stay_on_top.h"

#include <string_view>

namespace quelo::platform {

bool desktop_allows_stay_on_top(const StayOnTopFacts& facts) {
  switch (facts.backend) {
    case WindowBackend::win32:
      return true;
    case WindowBackend::wayland:
      // Wayland leaves stacking to the compositor and gives programs no way to ask for it.
      return false;
    case WindowBackend::x11:
      return facts.hint == AboveHint::announced;
    case WindowBackend::unknown:
      // In an X11 session the browser's window can only be an X11 one; in a Wayland session it may be a
      // native Wayland window, out of reach, and an answer of yes could not be kept.
      return facts.session == SessionType::x11 && facts.hint == AboveHint::announced;
  }
  return false;
}

SessionType session_type_named(const char* name) {
  const std::string_view type = name != nullptr ? name : "";
  if (type == "x11") return SessionType::x11;
  if (type == "wayland") return SessionType::wayland;
  return SessionType::other;
}

}  // namespace quelo::platform
