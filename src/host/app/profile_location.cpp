/*
 * Puts the web view's profile in a subfolder named by identifier, inside the platform's local data
 * folder, and passes that folder's error through.
 */
#include "host/app/profile_location.h"

#include "platform/local_data_folder.h"

namespace quelo::host {

std::expected<std::filesystem::path, std::string> profile_folder(std::string_view identifier) {
  auto folder = platform::local_data_folder();
  if (!folder) return std::unexpected(folder.error());
  return *folder / identifier;
}

}  // namespace quelo::host
