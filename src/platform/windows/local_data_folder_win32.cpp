/*
 * Asks the shell for the current user's local application-data folder, creating it if it is
 * missing, and returns it as a path or an error message.
 */
#include <windows.h>
// The shell's headers need <windows.h> first.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/local_data_folder.h"
#include "platform/windows/utf16.h"

namespace quelo::platform {

std::expected<std::filesystem::path, std::string> local_data_folder() {
  PWSTR folder = nullptr;
  const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder);
  if (FAILED(found)) {
    // The shell's buffer is freed on failure as well, when one was returned.
    if (folder != nullptr) CoTaskMemFree(folder);
    return std::unexpected("the local application-data folder is unknown: " +
                           system_error_text(static_cast<unsigned long>(found)));
  }
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  return path;
}

}  // namespace quelo::platform
