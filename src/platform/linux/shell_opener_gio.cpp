/*
 * Hands an address to the desktop's default handler through GIO and, on failure, returns a message
 * naming the address and GLib's reason.
 */
#include "platform/shell_opener.h"

#include <gio/gio.h>

namespace quelo::platform {

std::expected<void, std::string> open_with_default_handler(const std::string& address) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return {};
  std::string reason = error != nullptr ? error->message : "no handler";
  g_clear_error(&error);
  return std::unexpected("Failed to open " + address + ": " + reason);
}

}  // namespace quelo::platform
