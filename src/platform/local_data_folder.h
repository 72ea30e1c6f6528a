// The user's per-user folder for application data that stays on this computer.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quelo::platform {

// $XDG_DATA_HOME or ~/.local/share on Linux, %LOCALAPPDATA% on Windows; the text says why there is none.
std::expected<std::filesystem::path, std::string> local_data_folder();

}  // namespace quelo::platform
