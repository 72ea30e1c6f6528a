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

// WebKitGTK
std::expected<std::unique_ptr<WebWindow::Impl>, std::string> create_webkitgtk_window(
    const WebWindowSettings& settings);
std::expected<void, std::string> open_webkitgtk_bridge_channel(WebWindow& window, const std::string& origin,
                                                               const std::vector<std::string>& scripts,
                                                               BridgeReceiver receiver);
std::expected<void, std::string> init_webkitgtk_ui();
void run_webkitgtk_loop();

// Chromium
std::expected<std::unique_ptr<WebWindow::Impl>, std::string> create_chromium_window(
    const WebWindowSettings& settings, const std::filesystem::path& browser);
// Fails when the window is not a Chromium one.
std::expected<void, std::string> open_chromium_bridge_channel(WebWindow& window, const std::string& origin,
                                                              const std::vector<std::string>& scripts,
                                                              BridgeReceiver receiver);

}  // namespace quelo::platform
