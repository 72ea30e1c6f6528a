#include <windows.h>
// <shellapi.h> needs <windows.h> first.
#include <shellapi.h>

#include "platform/shell_opener.h"
#include "platform/windows/utf16.h"

namespace quelo::platform {

std::expected<void, std::string> open_with_default_handler(const std::string& address) {
  // The default verb of the address's scheme only: never a program, parameters or working folder from the
  // page.
  const std::wstring wide = utf16_from_utf8(address);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, nullptr, wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  // Codes up to 32 are the old error numbers; the thread's last error carries the reason.
  return std::unexpected("Failed to open " + address + ": " + system_error_text(GetLastError()));
}

}  // namespace quelo::platform
