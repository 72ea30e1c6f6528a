#include "platform/webkitgtk/sandbox_bus_addresses.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/debug_note.h"

namespace quelo::platform {
namespace {

// A D-Bus address of no transport: clients fail at once instead of waiting, and the engine binds nothing for it.
constexpr const char* kNoBus = "disabled:";
constexpr int kLauncherTimeoutMs = 5000;

bool socket_exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// Gone: the address names a socket file that is not there. Addresses without a file are left to their clients.
std::optional<std::string> gone_socket(std::string_view address) {
  auto path = bus_socket_path(address);
  if (!path || socket_exists(*path)) return std::nullopt;
  return path;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The accessibility bus that the accessibility bus launcher published on the X display's root window, which the
// engine reads when the environment names none. On Wayland the engine asks the launcher instead.
std::string display_accessibility_bus() {
  if (environment("DISPLAY").empty()) return {};
  const std::string backend = environment("GDK_BACKEND");
  if (!environment("WAYLAND_DISPLAY").empty() && !backend.starts_with("x11")) return {};
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  std::string address;
  const Atom property = XInternAtom(display, "AT_SPI_BUS", True);
  if (property != None) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1024, False, XA_STRING, &type,
                           &format, &items, &left, &data) == Success &&
        data != nullptr) {
      if (type == XA_STRING && format == 8) address.assign(reinterpret_cast<const char*>(data), items);
      XFree(data);
    }
  }
  XCloseDisplay(display);
  return address;
}

// What the session's accessibility bus launcher answers; `may_start` lets the session bus start a launcher that
// is not running yet. A private connection, so that nothing of this check stays behind.
std::string launcher_accessibility_bus(const std::string& session, bool may_start) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      session.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    g_error_free(error);
    return {};
  }
  std::string address;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
      may_start ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START, kLauncherTimeoutMs, nullptr, &error);
  if (reply != nullptr) {
    const char* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    address = text;
    g_variant_unref(reply);
  } else {
    g_error_free(error);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return address;
}

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

std::optional<std::string> bus_socket_path(std::string_view address) {
  // Only the first of several addresses counts, as for the engine.
  address = address.substr(0, address.find(';'));
  if (!address.starts_with("unix:")) return std::nullopt;
  address.remove_prefix(5);
  while (!address.empty()) {
    const std::string_view pair = address.substr(0, address.find(','));
    if (pair.starts_with("path=") && pair.size() > 5) return std::string(pair.substr(5));
    address.remove_prefix(std::min(address.size(), pair.size() + 1));
  }
  return std::nullopt;
}

void leave_out_gone_buses() {
  // The session bus first: the accessibility bus launcher is asked over it.
  std::string session = environment("DBUS_SESSION_BUS_ADDRESS");
  if (auto gone = gone_socket(session)) {
    say("the D-Bus session bus is gone (" + *gone + " is missing): Quelo starts without it");
    g_setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus, TRUE);
    session.clear();
  }

  // Where the engine looks, in its order: the environment, the display, the launcher.
  std::string accessibility = environment("AT_SPI_BUS_ADDRESS");
  const bool named_by_environment = !accessibility.empty();
  if (accessibility.empty()) accessibility = display_accessibility_bus();
  if (accessibility.empty() && !session.empty()) accessibility = launcher_accessibility_bus(session, false);
  // None named: the engine asks the launcher itself, which starts a live bus.
  const auto gone = gone_socket(accessibility);
  if (!gone) return;

  // A bus left on the display by an earlier session: the session's own launcher may offer a live one.
  if (!named_by_environment && !session.empty()) {
    const std::string current = launcher_accessibility_bus(session, true);
    if (!current.empty() && current != accessibility && !gone_socket(current)) {
      // The engine would find this one itself once the launcher has renamed it on the display: nothing to say.
      debug_note("the accessibility bus named by the display is gone (" + *gone +
                 " is missing); the session's current one is used");
      g_setenv("AT_SPI_BUS_ADDRESS", current.c_str(), TRUE);
      return;
    }
  }
  say("the accessibility bus is gone (" + *gone +
      " is missing): Quelo starts without it, and screen readers cannot read its window");
  g_setenv("AT_SPI_BUS_ADDRESS", kNoBus, TRUE);
  // The toolkit's own bridge would only warn that it cannot connect.
  g_setenv("NO_AT_BRIDGE", "1", FALSE);
}

}  // namespace quelo::platform
