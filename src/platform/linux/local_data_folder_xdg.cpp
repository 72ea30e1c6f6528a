#include <cstdlib>

#include "platform/local_data_folder.h"

namespace quelo::platform {

std::expected<std::filesystem::path, std::string> local_data_folder() {
  // Relative values are ignored, as the XDG base directory rules ask.
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home != nullptr && data_home[0] == '/') {
    return std::filesystem::path(data_home);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "share";
  }
  return std::unexpected("neither XDG_DATA_HOME nor HOME names a folder for the web view's profile");
}

}  // namespace quelo::platform
