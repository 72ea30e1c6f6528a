// The one native window with its web view, as the host sees it. Each operating system supplies its own
// backend.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelo::platform {

struct WindowIcon {
  std::span<const unsigned char> rgba;  // width * height * 4 bytes, rows top to bottom
  int width = 0;
  int height = 0;
};

struct WebWindowSettings {
  std::string title;
  int width = 800;
  int height = 600;
  bool always_on_top = false;
  bool prefer_dark_theme = false;
  bool resizable = true;
  std::optional<WindowIcon> icon;
  // Where the web view keeps local storage, cookies and caches between runs.
  std::filesystem::path profile_dir;
  // Frames of this origin may use the microphone (the avatar widget listens to the user).
  std::string microphone_origin;
};

// What the host answers for one request of its own origin.
struct LocalResponse {
  std::string body;
  std::string mime_type;
  std::vector<std::pair<std::string, std::string>> headers;
};
// Takes the request path ("/", "/index.html", ...); the error text is sent to the web view in place of a
// page.
using LocalResponder = std::function<std::expected<LocalResponse, std::string>(std::string_view path)>;

class WebWindow {
 public:
  // Fails when the window system is unavailable; the text says why.
  static std::expected<std::unique_ptr<WebWindow>, std::string> create(const WebWindowSettings& settings);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  // Serves every request of local_origin(scheme) from memory; the page there is a secure context. Call before
  // load().
  void serve_local_scheme(const std::string& scheme, LocalResponder responder);
  // Runs `source` in the top frame of every load before any of the document's own scripts.
  void add_script_before_page(const std::string& source);
  // The top frame may only show documents of this origin (local_origin("quelo"), "http://localhost:1420").
  void confine_top_frame_to(const std::string& origin);
  void load(const std::string& url);
  void set_always_on_top(bool on_top);
  // Whether this desktop lets the window stay above other windows; where it does not, set_always_on_top is
  // asked for and nothing happens. Asked anew on each call: a window manager may start or go meanwhile.
  bool allows_always_on_top();
  // Called on the UI thread whenever the document's title changes.
  void on_document_title(std::function<void(const std::string&)> observer);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit WebWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The origin under which serve_local_scheme answers for `scheme`: a scheme of its own where the web view takes
// one ("quelo://localhost"), a plain-HTTP name of the reserved .localhost domain where it does not
// ("http://quelo.localhost").
std::string local_origin(std::string_view scheme);

// Runs `task` on the UI thread: at once when called there, otherwise queued for the UI loop. Callable from
// any thread; the way every backend's channel answers from the network thread.
void run_on_ui_thread(WebWindow& window, std::function<void()> task);

// Prepares the window system; fails when no display can be opened.
std::expected<void, std::string> init_ui();
// Runs the UI event loop on the calling thread. Closing the window ends the process with status 0 from inside
// the loop, without waiting for work in flight; the function returns only if the loop stops some other way.
std::expected<void, std::string> run_ui_loop();

}  // namespace quelo::platform
