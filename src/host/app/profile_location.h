#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quelo::host {

// The per-user folder of the web view's profile: <local data folder>/<identifier> ($XDG_DATA_HOME or
// ~/.local/share on Linux, %LOCALAPPDATA% on Windows).
std::expected<std::filesystem::path, std::string> profile_folder(std::string_view identifier);

}  // namespace quelo::host
