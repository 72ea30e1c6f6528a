// The two engines behind a platform::WebWindow on Linux: WebKitGTK in a GTK window, or a Chromium-family
// browser's app window driven over the DevTools pipe. Which one runs is decided once, by choose_web_engine().
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bridge_channel.h"
#include "platform/web_window.h"

namespace quelo::platform {

// What every engine's window does; WebWindow's own functions pass each call on.
struct WebWindow::Impl {
  virtual ~Impl() = default;
  virtual void serve_local_scheme(const std::string& scheme, LocalResponder responder) = 0;
  virtual void add_script_before_page(const std::string& source) = 0;
  virtual void confine_top_frame_to(const std::string& origin) = 0;
  virtual void load(const std::string& url) = 0;
  virtual void set_always_on_top(bool on_top) = 0;
  virtual bool allows_always_on_top() = 0;
  virtual void on_document_title(std::function<void(const std::string&)> observer) = 0;
  // Brings the window to the front, shown and focused: a later start of Quelo asks for it.
  virtual void present() = 0;
};

struct WebEngineChoice {
  enum class Kind { webkitgtk, chromium } kind = Kind::webkitgtk;
  std::filesystem::path browser;  // the Chromium-family browser to start
};

// Chromium when a Chromium-family browser is found (QUELO_BROWSER names one, or one is installed); WebKitGTK
// when none is, or when QUELO_ENGINE=webkitgtk asks for it. Decided on the first call, the same answer after.
const WebEngineChoice& choose_web_engine();

// WebKitGTK: defined in the engine's own module (libquelo-engine-webkitgtk.so), which alone links GTK and WebKit;
// the program reaches them through the module's entry point, so that a start on Chromium loads neither.
std::expected<std::unique_ptr<WebWindow::Impl>, std::string> create_webkitgtk_window(
    const WebWindowSettings& settings);
std::expected<void, std::string> open_webkitgtk_bridge_channel(WebWindow& window, const std::string& origin,
                                                               const std::vector<std::string>& scripts,
                                                               BridgeReceiver receiver);
std::expected<void, std::string> init_webkitgtk_ui();
void run_webkitgtk_loop();

// The functions above, as the module hands them over. `version` changes whenever this table or a type it passes
// changes, so that a module left from another build is refused instead of called.
struct WebKitGtkEngine {
  int version;
  std::expected<std::unique_ptr<WebWindow::Impl>, std::string> (*create_window)(const WebWindowSettings& settings);
  std::expected<void, std::string> (*open_bridge_channel)(WebWindow& window, const std::string& origin,
                                                          const std::vector<std::string>& scripts,
                                                          BridgeReceiver receiver);
  std::expected<void, std::string> (*init_ui)();
  void (*run_loop)();
};
inline constexpr int kWebKitGtkEngineVersion = 1;
inline constexpr const char* kWebKitGtkEngineModuleFile = "libquelo-engine-webkitgtk.so";
// The module's one exported symbol: extern "C" const WebKitGtkEngine* quelo_webkitgtk_engine().
inline constexpr const char* kWebKitGtkEngineEntry = "quelo_webkitgtk_engine";

// Where the program finds the module: Quelo's private lib folder below the program's own prefix
// (<prefix>/lib/quelo beside <prefix>/bin), or the build's copy while the program runs from inside the build tree.
// Never a search path that the environment sets.
std::filesystem::path webkitgtk_engine_module_path();
// Loads the module on the first call and says why when it cannot; the same answer after. Never unloaded.
std::expected<const WebKitGtkEngine*, std::string> load_webkitgtk_engine();

// Chromium
std::expected<std::unique_ptr<WebWindow::Impl>, std::string> create_chromium_window(
    const WebWindowSettings& settings, const std::filesystem::path& browser);
// Fails when the window is not a Chromium one.
std::expected<void, std::string> open_chromium_bridge_channel(WebWindow& window, const std::string& origin,
                                                              const std::vector<std::string>& scripts,
                                                              BridgeReceiver receiver);

}  // namespace quelo::platform
