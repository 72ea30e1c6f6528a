// The one place where Quelo picks its web engine on Linux, and WebWindow's calls passed to the engine chosen.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "platform/app_request.h"
#include "platform/chromium/browser_launcher.h"
#include "platform/linux/web_engine.h"

namespace quelo::platform {

const WebEngineChoice& choose_web_engine() {
  static const WebEngineChoice choice = [] {
    const char* asked = std::getenv("QUELO_ENGINE");
    const std::string_view engine = asked != nullptr ? asked : "";
    if (engine == "webkitgtk") return WebEngineChoice{};
    if (auto browser = chromium::find_browser())
      return WebEngineChoice{.kind = WebEngineChoice::Kind::chromium, .browser = *browser};
    const char* browser_set = std::getenv("QUELO_BROWSER");
    std::fprintf(stderr,
                 "quelo: no Chromium-family browser found%s; showing the page with WebKitGTK, where the avatar "
                 "cannot show or hear you (install chromium for the full avatar)\n",
                 browser_set != nullptr && *browser_set != '\0' ? " at QUELO_BROWSER" : "");
    return WebEngineChoice{};
  }();
  return choice;
}

namespace {
bool chromium_chosen() { return choose_web_engine().kind == WebEngineChoice::Kind::chromium; }
}  // namespace

WebWindow::WebWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebWindow::~WebWindow() = default;

std::expected<std::unique_ptr<WebWindow>, std::string> WebWindow::create(const WebWindowSettings& settings) {
  std::expected<std::unique_ptr<WebWindow::Impl>, std::string> impl;
  if (chromium_chosen()) {
    impl = create_chromium_window(settings, choose_web_engine().browser);
  } else {
    const auto webkitgtk = load_webkitgtk_engine();
    if (!webkitgtk) return std::unexpected(webkitgtk.error());
    impl = (*webkitgtk)->create_window(settings);
  }
  if (!impl) return std::unexpected(impl.error());
  return std::unique_ptr<WebWindow>(new WebWindow(std::move(*impl)));
}

void WebWindow::serve_local_scheme(const std::string& scheme, LocalResponder responder) {
  impl_->serve_local_scheme(scheme, std::move(responder));
}
void WebWindow::add_script_before_page(const std::string& source) { impl_->add_script_before_page(source); }
void WebWindow::confine_top_frame_to(const std::string& origin) { impl_->confine_top_frame_to(origin); }
void WebWindow::load(const std::string& url) { impl_->load(url); }
void WebWindow::set_always_on_top(bool on_top) { impl_->set_always_on_top(on_top); }
bool WebWindow::allows_always_on_top() { return impl_->allows_always_on_top(); }
void WebWindow::on_document_title(std::function<void(const std::string&)> observer) {
  impl_->on_document_title(std::move(observer));
}

std::expected<void, std::string> open_bridge_channel(WebWindow& window, const std::string& origin,
                                                     const std::vector<std::string>& scripts,
                                                     BridgeReceiver receiver) {
  if (chromium_chosen()) return open_chromium_bridge_channel(window, origin, scripts, std::move(receiver));
  const auto webkitgtk = load_webkitgtk_engine();
  if (!webkitgtk) return std::unexpected(webkitgtk.error());
  return (*webkitgtk)->open_bridge_channel(window, origin, scripts, std::move(receiver));
}

// WebKitGTK takes a scheme of its own; Chromium cannot be given one over the pipe.
std::string local_origin(std::string_view scheme) {
  return app_origin(scheme, chromium_chosen() ? AppOriginForm::localhost_name : AppOriginForm::own_scheme);
}

std::expected<void, std::string> init_ui() {
  if (chromium_chosen()) {
    // The browser draws its own window; Quelo only needs the X display for keeping it above others. Without any
    // display the browser could show nothing: that is said here, as on WebKitGTK, not by a browser that quits.
    const auto set = [](const char* name) {
      const char* value = std::getenv(name);
      return value != nullptr && *value != '\0';
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return std::unexpected("cannot open a display");
    return {};
  }
  // The engine's module is loaded here, the first thing the program does with its window system: a module that
  // is missing or cannot load ends the start like an engine that cannot start, in one line.
  const auto webkitgtk = load_webkitgtk_engine();
  if (!webkitgtk) return std::unexpected(webkitgtk.error());
  return (*webkitgtk)->init_ui();
}

std::expected<void, std::string> run_ui_loop() {
  if (chromium_chosen()) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
  } else {
    const auto webkitgtk = load_webkitgtk_engine();
    if (!webkitgtk) return std::unexpected(webkitgtk.error());
    (*webkitgtk)->run_loop();
  }
  return std::unexpected("the event loop stopped while the window was open");
}

}  // namespace quelo::platform
