// Loads the WebKitGTK engine's module where that engine runs. The program itself links neither GTK nor
// WebKit: on Chromium they would cost every start their loading and relocation, and their memory, for
// nothing.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/linux/module_folder.h"
#include "platform/linux/web_engine.h"

#ifndef QUELO_ENGINE_MODULE_BUILD_TREE
#define QUELO_ENGINE_MODULE_BUILD_TREE ""
#endif
#ifndef QUELO_ENGINE_MODULE_BUILT_DIR
#define QUELO_ENGINE_MODULE_BUILT_DIR ""
#endif

namespace quelo::platform {

std::filesystem::path webkitgtk_engine_module_path() {
  return module_folder(QUELO_ENGINE_MODULE_BUILD_TREE, QUELO_ENGINE_MODULE_BUILT_DIR, "lib/quelo") /
         kWebKitGtkEngineModuleFile;
}

std::expected<const WebKitGtkEngine*, std::string> load_webkitgtk_engine() {
  static const auto loaded = []() -> std::expected<const WebKitGtkEngine*, std::string> {
    const auto file = webkitgtk_engine_module_path();
    if (std::error_code missing; !std::filesystem::is_regular_file(file, missing))
      return std::unexpected("the WebKitGTK engine's module is missing: " + file.string());
    // An absolute path: the loader searches nothing. RTLD_NOW finds a missing library or symbol here, where
    // it can be said, rather than at some later call.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = dlerror();
      return std::unexpected("the WebKitGTK engine's module cannot be loaded: " +
                             std::string(why != nullptr ? why : file.string()));
    }
    using Entry = const WebKitGtkEngine* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(module, kWebKitGtkEngineEntry));
    const WebKitGtkEngine* engine = entry != nullptr ? entry() : nullptr;
    if (engine == nullptr || engine->version != kWebKitGtkEngineVersion)
      return std::unexpected("the WebKitGTK engine's module belongs to another build of Quelo: " +
                             file.string());
    return engine;
  }();
  return loaded;
}

}  // namespace quelo::platform
