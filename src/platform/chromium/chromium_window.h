// The Chromium engine's window: a browser started for Quelo alone, its app window, and the page target driven
// over the DevTools pipe. The bridge channel reaches the page through this.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/chromium/app_window_placement.h"
#include "platform/chromium/app_window_x11.h"
#include "platform/chromium/devtools_pipe.h"
#include "platform/linux/web_engine.h"
#include "platform/top_frame.h"
#include "platform/window_rules.h"

namespace quelo::platform::chromium {

// The main world of the top frame's document now shown, as the browser described it when it was created.
struct PageContext {
  int id = 0;
  std::string origin;
  std::string document_url;
};

class ChromiumWindow final : public WebWindow::Impl {
 public:
  ChromiumWindow(const WebWindowSettings& settings, const std::filesystem::path& browser);
  ~ChromiumWindow() override;
  std::expected<void, std::string> start();

  void serve_local_scheme(const std::string& scheme, LocalResponder responder) override;
  void add_script_before_page(const std::string& source) override;
  void confine_top_frame_to(const std::string& origin) override { rules_.top_frame_origin = origin; }
  void load(const std::string& url) override;
  void set_always_on_top(bool on_top) override;
  bool allows_always_on_top() override;
  void present() override;
  void on_document_title(std::function<void(const std::string&)> observer) override {
    title_observer_ = std::move(observer);
  }

  // For the bridge channel. The binding is installed in the page target's frames before the page loads.
  void add_binding(const std::string& name) { bindings_.push_back(name); }
  using BindingCall = std::function<void(const std::string& name, const std::string& payload, int context)>;
  void on_binding_called(BindingCall handler) { binding_handler_ = std::move(handler); }
  // Called whenever the top frame's document goes (a reload, a navigation, the renderer lost).
  void on_document_gone(std::function<void()> handler) { document_gone_ = std::move(handler); }
  const std::optional<PageContext>& page_context() const { return page_context_; }
  const std::string& shown_url() const { return main_frame_url_; }
  // Runs `function_declaration` with `argument` in the execution context; `answered` gets its return value.
  void call_in_context(int context, const std::string& function_declaration, const nlohmann::json& argument,
                       std::function<void(bool ok, const nlohmann::json& value)> answered);

 private:
  void on_event(std::string_view method, const nlohmann::json& params, std::string_view session);
  void on_attached(const nlohmann::json& params, std::string_view parent_session);
  // Sends one command of a batch whose answers are awaited together.
  using Send = std::function<void(std::string_view method, nlohmann::json params, std::string_view session)>;
  void prepare_page(const std::string& session, const Send& send);
  void prepare_frame(const std::string& session);
  void begin_if_ready();
  void on_request(const nlohmann::json& params, std::string_view session);
  void serve_local(const std::string& request_id, const std::string& path, std::string_view session);
  void on_title(const nlohmann::json& params);
  void on_context_created(const nlohmann::json& context, std::string_view session);
  void on_document_changed();
  void on_browser_gone();
  void grant_permissions(const Send& send);
  void refuse_window(const std::string& session, const std::string& target);
  void on_top_frame_committed(const std::string& url);
  void watch_for_window();
  std::filesystem::path browser_profile();
  void remove_throwaway_profile();
  void window_is_ready();

  WebWindowSettings settings_;
  std::filesystem::path browser_path_;
  pid_t browser_pid_ = -1;
  std::filesystem::path throwaway_profile_;  // set when Quelo's own profile folder cannot take the browser's
  std::unique_ptr<DevToolsPipe> pipe_;

  std::string local_origin_;  // served from memory
  LocalResponder responder_;
  WindowRules rules_;
  TopFrame top_frame_{rules_};
  // Windows being closed before they load anything: their sessions, and their targets (each its main frame's
  // id).
  std::set<std::string, std::less<>> refused_sessions_;
  std::set<std::string, std::less<>> refused_windows_;
  std::vector<std::string> scripts_;
  std::vector<std::string> bindings_;
  std::optional<std::string> pending_url_;

  std::string page_target_;   // the app window's page, also its main frame's id
  std::string page_session_;  // "" until attached
  bool preparing_ = false;    // the page's preparation is sent, not yet all answered
  bool page_prepared_ = false;
  std::string main_frame_url_;
  std::optional<PageContext> page_context_;
  std::string last_title_;

  std::function<void(const std::string&)> title_observer_;
  BindingCall binding_handler_;
  std::function<void()> document_gone_;

  std::unique_ptr<AppWindowX11> x11_;
  std::unique_ptr<AppWindowPlacement> placement_;  // declared after x11_: it uses x11_ until it is gone
  bool always_on_top_ = false;
  bool present_when_shown_ = false;  // a later start asked before the window was there
  // The page waits for its window: found, given its icon and title and placed above others, so that nothing
  // the page asks of the window (always on top off, say) comes before the window's own settings.
  bool window_ready_ = false;
  guint window_watch_ = 0;
  guint window_patience_ = 0;
};

}  // namespace quelo::platform::chromium
