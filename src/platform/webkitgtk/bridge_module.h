// Where the bridge channel's web-process module is loaded from. The window hands that folder to the
// web-process sandbox before any web process starts; the channel loads the module from it.
#pragma once

#include <filesystem>

namespace quelo::platform {

inline constexpr const char* kBridgeModuleFile = "libquelo_bridge_channel_extension.so";

// An installed program has the module next to it (lib/quelo/web-process beside bin/); a program inside the
// build tree uses the one the build left there.
std::filesystem::path bridge_module_directory();

}  // namespace quelo::platform
