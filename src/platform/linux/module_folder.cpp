/*
 * Chooses where modules load from by the running program's own path: under the build tree it gets
 * the build's copy, elsewhere a folder below its install prefix.
 */
#include "platform/linux/module_folder.h"

#include <algorithm>
#include <system_error>

namespace quelo::platform {

std::filesystem::path module_folder(const std::filesystem::path& build_tree,
                                    const std::filesystem::path& built,
                                    const std::filesystem::path& installed) {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return built;
  const auto tree = std::filesystem::weakly_canonical(build_tree, error);
  if (!error && !tree.empty()) {
    const auto [mismatch, unused] = std::mismatch(tree.begin(), tree.end(), program.begin(), program.end());
    // Every tree component matched the program path's leading ones, as /b/tree does against
    // /b/tree/app.
    if (mismatch == tree.end()) return built;
  }
  return program.parent_path().parent_path() / installed;
}

}  // namespace quelo::platform
