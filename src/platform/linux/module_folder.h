// Where Quelo finds a module of its own (the WebKitGTK engine, the bridge's web-process half): never from a
// search path the environment sets.
#pragma once

#include <filesystem>

namespace quelo::platform {

// `built` for a program inside `build_tree` (the app, its test hosts, the benchmarks' hosts run from the
// build); otherwise `installed`, a folder below the program's own prefix ("lib/quelo" beside "bin"). `built`
// as well when the program's own path cannot be read.
std::filesystem::path module_folder(const std::filesystem::path& build_tree,
                                    const std::filesystem::path& built,
                                    const std::filesystem::path& installed);

}  // namespace quelo::platform
