// The Chromium engine's window. The browser is Quelo's own (its own profile folder, its own process tree),
// shows one app window, and hears everything over the DevTools pipe: the page is served from memory through
// the Fetch domain, and each of the browser's signals (a request, a committed document, a dialog, a new
// window, a download) becomes a question to the window's rules, whose answer becomes a command.
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <utility>

#include "platform/app_request.h"
#include "platform/bridge_channel.h"
#include "platform/chromium/browser_launcher.h"
#include "platform/chromium/chromium_window.h"
#include "platform/linux/x11_window_manager.h"
#include "platform/local_answer.h"
#include "platform/stay_on_top.h"

namespace quelo::platform::chromium {
namespace {

using nlohmann::json;

constexpr const char* kWindowClass = "quelo";
constexpr const char* kFirstUrl = "data:text/html,";
// Chromium reports no change of a document's title made by its scripts, so the top frame reports its own.
constexpr const char* kTitleBinding = "__queloTitle";
constexpr const char* kTitleScript = R"js((function () {
  'use strict';
  const report = globalThis.__queloTitle;
  try { delete globalThis.__queloTitle; } catch (error) {}
  if (typeof report !== 'function' || window !== window.top) return;
  let last = null;
  const send = () => {
    const title = document.title;
    if (title === last) return;
    last = title;
    report(title);
  };
  new MutationObserver(send).observe(document, { subtree: true, childList: true, characterData: true });
  document.addEventListener('DOMContentLoaded', send);
  send();
})();)js";

// The zoom shortcuts (the control key with plus, minus or zero, or with the mouse wheel) never zoom the page,
// from whichever frame has the focus: Chromium hands these keys to the page before taking them as its own.
constexpr const char* kZoomGuardScript = R"js((function () {
  'use strict';
  const zoomKeys = new Set(['+', '=', '-', '_', '0']);
  const zoomCodes = new Set(['Equal', 'Minus', 'Digit0', 'NumpadAdd', 'NumpadSubtract', 'Numpad0']);
  addEventListener('keydown', (event) => {
    if (event.key === 'ZoomIn' || event.key === 'ZoomOut' ||
        (event.ctrlKey && (zoomKeys.has(event.key) || zoomCodes.has(event.code)))) {
      event.preventDefault();
    }
  }, { capture: true });
  addEventListener('wheel', (event) => { if (event.ctrlKey) event.preventDefault(); },
                   { capture: true, passive: false });
})();)js";

std::string text_of(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Gives the browser up to 5 s to quit, then kills it; true when it quit by itself, with its wait status.
bool reap_browser(pid_t pid, int& status) {
  pid_t done = 0;
  for (int waited = 0; waited < 100 && (done = ::waitpid(pid, &status, WNOHANG)) == 0; ++waited)
    g_usleep(50 * 1000);
  if (done != 0) return done > 0;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

}  // namespace

ChromiumWindow::ChromiumWindow(const WebWindowSettings& settings, const std::filesystem::path& browser)
    : settings_(settings), browser_path_(browser), always_on_top_(settings.always_on_top) {
  rules_.microphone_origin = settings.microphone_origin;
}

ChromiumWindow::~ChromiumWindow() {
  if (window_watch_ != 0) g_source_remove(window_watch_);
  if (window_patience_ != 0) g_source_remove(window_patience_);
  // Closing the pipe tells the browser to quit; Quelo waits for it, so the profile's lock is free when Quelo
  // has gone and the next start in the same profile opens its own window instead of handing its page to a
  // browser that is shutting down.
  pipe_.reset();
  if (browser_pid_ > 0) {
    int status = 0;
    reap_browser(browser_pid_, status);
  }
  remove_throwaway_profile();
}

// The browser's profile folder, inside Quelo's. A home that cannot take a file (read-only, full) gets a
// throw-away one for this run, as the page's settings are not kept there either, rather than no window at
// all.
std::filesystem::path ChromiumWindow::browser_profile() {
  const auto kept = settings_.profile_dir / "browser";
  std::error_code error;
  std::filesystem::create_directories(kept, error);
  if (!error) return kept;
  gchar* made = g_dir_make_tmp("quelo-browser-XXXXXX", nullptr);
  if (made == nullptr) return kept;  // the launch says it cannot
  throwaway_profile_ = made;
  g_free(made);
  std::fprintf(stderr,
               "the browser's profile folder %s cannot be made (%s): this run's is %s, removed at the end\n",
               kept.c_str(), error.message().c_str(), throwaway_profile_.c_str());
  return throwaway_profile_;
}

void ChromiumWindow::remove_throwaway_profile() {
  if (throwaway_profile_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(throwaway_profile_, ignored);
  throwaway_profile_.clear();
}

std::expected<void, std::string> ChromiumWindow::start() {
  std::vector<std::string> extra;
  if (const char* more = std::getenv("QUELO_BROWSER_ARGS"); more != nullptr) {
    std::istringstream words(more);
    for (std::string word; words >> word;) extra.push_back(std::move(word));
  }
  // The X display is opened first: the window's place is chosen before the browser opens it.
  x11_ = AppWindowX11::open();
  std::optional<std::pair<int, int>> position;
  if (x11_) {
    placement_ = std::make_unique<AppWindowPlacement>(settings_.profile_dir / "window-placement",
                                                      settings_.width, settings_.height);
    position = placement_->first_position(*x11_);
  }
  auto launched = launch_browser(
      {.browser = browser_path_,
       .profile_dir = browser_profile(),
       .first_url = kFirstUrl,
       .window_class = kWindowClass,
       .width = settings_.width,
       .height = settings_.height,
       .position = position,
       .dark = settings_.prefer_dark_theme,
       .printing = rules_.allows({.kind = RequestKind::print, .frame_url = {}, .shown_url = {}}),
       .extra_arguments = std::move(extra)});
  if (!launched) return std::unexpected("the browser could not be started: " + launched.error());
  browser_pid_ = launched->pid;
  pipe_ = std::make_unique<DevToolsPipe>(
      launched->to_browser, launched->from_browser,
      [this](std::string_view method, const json& params, std::string_view session) {
        on_event(method, params, session);
      },
      [this] { on_browser_gone(); });

  pipe_->send("Target.setDiscoverTargets", {{"discover", true}});
  // Whoever starts a download (a link, an attachment, a frame navigating itself), the rules say whether a
  // file may be written.
  const bool downloads = rules_.allows({.kind = RequestKind::download, .frame_url = {}, .shown_url = {}});
  pipe_->send("Browser.setDownloadBehavior", {{"behavior", downloads ? "default" : "deny"}});
  // A window a frame opens starts loading at once, before its own target could hold it: every document
  // request of the browser passes here first, and those of a refused window fail.
  pipe_->send(
      "Fetch.enable",
      {{"patterns",
        json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}})}});
  pipe_->send("Target.setAutoAttach", {{"autoAttach", true},
                                       {"waitForDebuggerOnStart", true},
                                       {"flatten", true},
                                       {"filter", json::array({{{"type", "page"}}, {{"exclude", true}}})}});
  watch_for_window();
  return {};
}

void ChromiumWindow::serve_local_scheme(const std::string& scheme, LocalResponder responder) {
  local_origin_ = local_origin(scheme);
  responder_ = std::move(responder);
}

void ChromiumWindow::add_script_before_page(const std::string& source) { scripts_.push_back(source); }

void ChromiumWindow::load(const std::string& url) {
  pending_url_ = url;
  begin_if_ready();
}

void ChromiumWindow::set_always_on_top(bool on_top) {
  always_on_top_ = on_top;
  if (x11_ && x11_->found()) x11_->set_above(on_top);
}

bool ChromiumWindow::allows_always_on_top() {
  StayOnTopFacts facts{.session = current_session_type()};
  if (!x11_) {
    // No X display: the browser draws a Wayland window, or none at all.
    facts.backend = WindowBackend::wayland;
  } else {
    facts.backend = x11_->found() ? WindowBackend::x11 : WindowBackend::unknown;
    facts.hint = x11_->above_hint();
  }
  return desktop_allows_stay_on_top(facts);
}

void ChromiumWindow::present() {
  if (x11_ && x11_->found()) return x11_->activate();
  if (x11_) {
    present_when_shown_ = true;
    return;
  }
  // Without an X display the browser brings its own window forward, as far as the desktop lets it.
  if (!page_target_.empty()) pipe_->send("Target.activateTarget", {{"targetId", page_target_}});
}

void ChromiumWindow::call_in_context(int context, const std::string& function_declaration,
                                     const json& argument,
                                     std::function<void(bool ok, const json& value)> answered) {
  pipe_->send("Runtime.callFunctionOn",
              {{"functionDeclaration", function_declaration},
               {"executionContextId", context},
               {"arguments", json::array({{{"value", argument}}})},
               {"returnByValue", true}},
              page_session_, [answered = std::move(answered)](const CommandAnswer& answer) {
                if (!answered) return;
                const bool threw = answer.ok && answer.result.contains("exceptionDetails");
                const json value =
                    answer.ok ? answer.result.value("result", json::object()).value("value", json()) : json();
                answered(answer.ok && !threw, value);
              });
}

void ChromiumWindow::on_event(std::string_view method, const json& params, std::string_view session) {
  if (method == "Fetch.requestPaused") return on_request(params, session);
  if (method == "Runtime.bindingCalled") {
    if (session == page_session_ && text_of(params, "name") == kTitleBinding) return on_title(params);
    if (session == page_session_ && binding_handler_)
      binding_handler_(text_of(params, "name"), text_of(params, "payload"),
                       params.value("executionContextId", 0));
    return;
  }
  if (method == "Runtime.executionContextCreated")
    return on_context_created(params.value("context", json()), session);
  if (method == "Runtime.executionContextDestroyed") {
    if (session == page_session_ && page_context_ &&
        params.value("executionContextId", -1) == page_context_->id)
      on_document_changed();
    return;
  }
  if (method == "Runtime.executionContextsCleared" || method == "Inspector.targetCrashed") {
    if (session == page_session_) on_document_changed();
    return;
  }
  if (method == "Page.frameNavigated") {
    const json frame = params.value("frame", json::object());
    if (session == page_session_ && !frame.contains("parentId"))
      on_top_frame_committed(text_of(frame, "url"));
    return;
  }
  if (method == "Page.javascriptDialogOpening") {
    // A dialog the rules refuse is never drawn: it is answered at once as if dismissed.
    const bool leaving = text_of(params, "type") == "beforeunload";
    const bool allowed =
        rules_.allows({.kind = leaving ? RequestKind::leave_page_prompt : RequestKind::script_dialog,
                       .frame_url = text_of(params, "url"),
                       .shown_url = main_frame_url_});
    if (!allowed || leaving) pipe_->send("Page.handleJavaScriptDialog", {{"accept", allowed}}, session);
    return;
  }
  if (method == "Target.attachedToTarget") return on_attached(params, session);
  // A refused window's requests may still come while it closes: it is forgotten only once it has gone.
  if (method == "Target.detachedFromTarget") {
    refused_sessions_.erase(text_of(params, "sessionId"));
    return;
  }
  if (method == "Target.targetDestroyed") {
    refused_windows_.erase(text_of(params, "targetId"));
    // The app window was closed: the browser has nothing more to show.
    if (text_of(params, "targetId") == page_target_ && !page_target_.empty()) pipe_->send("Browser.close");
    return;
  }
}

void ChromiumWindow::on_attached(const json& params, std::string_view parent_session) {
  const json info = params.value("targetInfo", json::object());
  const std::string session = text_of(params, "sessionId");
  const std::string type = text_of(info, "type");
  if (parent_session.empty() && type == "page") {
    if (page_target_.empty()) {
      page_target_ = text_of(info, "targetId");
      page_session_ = session;
      return begin_if_ready();
    }
    if (!rules_.allows({.kind = RequestKind::open_window,
                        .frame_url = text_of(info, "url"),
                        .shown_url = main_frame_url_}))
      return refuse_window(session, text_of(info, "targetId"));
    return prepare_frame(session);
  }
  prepare_frame(session);
}

// A refused window never loads or runs anything: before the browser lets it start, every request of it fails
// and its scripts are off; then it is closed. A window opened by a page starts in its opener's renderer,
// which holds still while the new one waits for us: it is let go before it is closed, or the page that opened
// it would stop.
void ChromiumWindow::refuse_window(const std::string& session, const std::string& target) {
  refused_sessions_.insert(session);
  refused_windows_.insert(target);
  // The scripts are turned off in the window's renderer, which a window without an opener only gets once it
  // is let go: that answer is not waited for. Every request failing is what keeps its page from loading.
  pipe_->send("Emulation.setScriptExecutionDisabled", {{"value", true}}, session);
  pipe_->send("Fetch.enable",
              {{"patterns", json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}}, session,
              [this, session, target](const CommandAnswer&) {
                pipe_->send("Runtime.runIfWaitingForDebugger", json::object(), session,
                            [this, target](const CommandAnswer&) {
                              pipe_->send("Target.closeTarget", {{"targetId", target}});
                            });
              });
}

void ChromiumWindow::on_top_frame_committed(const std::string& url) {
  main_frame_url_ = url;
  switch (top_frame_.committed(url)) {
    case TopFrame::Act::keep:
      return;
    case TopFrame::Act::keep_and_clear_history:
      pipe_->send("Page.resetNavigationHistory", json::object(), page_session_);
      return;
    case TopFrame::Act::show_app_page:
      pipe_->send("Page.navigate", {{"url", top_frame_.app_page()}}, page_session_);
      return;
  }
}

void ChromiumWindow::begin_if_ready() {
  if (preparing_ || page_session_.empty() || !pending_url_) return;
  if (page_prepared_) {
    // The page is shown once its window is placed, so the window is known when it asks about it; the page
    // target is prepared meanwhile.
    if (!window_ready_) return;
    top_frame_.showing_app_page(*pending_url_);
    pipe_->send("Page.navigate", {{"url", *pending_url_}}, page_session_);
    pending_url_.reset();
    return;
  }
  // The page target waits (for the debugger) until it is prepared; a navigation sent before every command of
  // the preparation has been answered may commit in a new renderer that has not yet had the bindings and
  // scripts.
  preparing_ = true;
  auto unanswered = std::make_shared<int>(0);
  const auto counted = [this, unanswered](std::string_view method, json params, std::string_view session) {
    ++*unanswered;
    // A refused step leaves the page without a rule it was meant to have (a permission not set): say which.
    const auto answered = [this, unanswered, what = std::string(method),
                           params](const CommandAnswer& answer) {
      if (!answer.ok) {
        std::fprintf(stderr, "quelo: the browser refused %s %s: %s\n", what.c_str(), params.dump().c_str(),
                     answer.error.c_str());
      }
      if (--*unanswered > 0) return;
      preparing_ = false;
      page_prepared_ = true;
      begin_if_ready();
    };
    pipe_->send(method, std::move(params), session, answered);
  };
  prepare_page(page_session_, counted);
  grant_permissions(counted);
}

void ChromiumWindow::prepare_page(const std::string& session, const Send& send) {
  send("Page.enable", json::object(), session);
  send("Runtime.enable", json::object(), session);
  // Every request of Quelo's origin is answered from memory, and every document request passes the top
  // frame's check.
  json patterns =
      json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}});
  if (!local_origin_.empty())
    patterns.push_back({{"urlPattern", app_request_pattern(local_origin_)}, {"requestStage", "Request"}});
  send("Fetch.enable", {{"patterns", patterns}}, session);
  send("Runtime.addBinding", {{"name", kTitleBinding}}, session);
  for (const std::string& name : bindings_) send("Runtime.addBinding", {{"name", name}}, session);
  send("Page.addScriptToEvaluateOnNewDocument", {{"source", kTitleScript}}, session);
  send("Page.addScriptToEvaluateOnNewDocument", {{"source", kZoomGuardScript}}, session);
  for (const std::string& source : scripts_)
    send("Page.addScriptToEvaluateOnNewDocument", {{"source", source}}, session);
  send("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
       session);
  send("Runtime.runIfWaitingForDebugger", json::object(), session);
}

// A frame of another site (the avatar widget), a worker: Quelo's origin answers them from memory too, so
// nothing of that origin ever comes from the network, and their dialogs are dismissed like the page's.
void ChromiumWindow::prepare_frame(const std::string& session) {
  if (!local_origin_.empty())
    pipe_->send(
        "Fetch.enable",
        {{"patterns",
          json::array({{{"urlPattern", app_request_pattern(local_origin_)}, {"requestStage", "Request"}}})}},
        session);
  pipe_->send("Page.enable", json::object(), session);
  pipe_->send("Page.addScriptToEvaluateOnNewDocument", {{"source", kZoomGuardScript}}, session);
  pipe_->send("Target.setAutoAttach",
              {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, session);
  pipe_->send("Runtime.runIfWaitingForDebugger", json::object(), session);
}

void ChromiumWindow::on_request(const json& params, std::string_view session) {
  const std::string id = text_of(params, "requestId");
  const json request = params.value("request", json::object());
  const std::string url = text_of(request, "url");
  if (session.empty()) {
    const bool refused = refused_windows_.contains(text_of(params, "frameId"));
    pipe_->send(
        refused ? "Fetch.failRequest" : "Fetch.continueRequest",
        refused ? json{{"requestId", id}, {"errorReason", "BlockedByClient"}} : json{{"requestId", id}});
    return;
  }
  if (refused_sessions_.contains(session)) {
    pipe_->send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "BlockedByClient"}}, session);
    return;
  }
  // The top frame only ever shows the host's own page; frames inside it go their own way.
  const bool top_document = session == page_session_ && text_of(params, "resourceType") == "Document" &&
                            text_of(params, "frameId") == page_target_;
  if (top_document &&
      !rules_.allows({.kind = RequestKind::show_in_top_frame, .frame_url = url, .shown_url = {}})) {
    // A failed request would replace the page with an error page; "No Content" leaves the page where it is.
    pipe_->send("Fetch.fulfillRequest", {{"requestId", id}, {"responseCode", 204}}, session);
    return;
  }
  if (const auto path = app_request_path(url, local_origin_)) return serve_local(id, *path, session);
  pipe_->send("Fetch.continueRequest", {{"requestId", id}}, session);
}

void ChromiumWindow::serve_local(const std::string& request_id, const std::string& path,
                                 std::string_view session) {
  const LocalAnswer answer = answer_local_request(responder_, path, settings_.microphone_origin);
  json headers = json::array();
  for (const auto& [name, value] : answer.headers) headers.push_back({{"name", name}, {"value", value}});
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(answer.body.data()), answer.body.size());
  pipe_->send("Fetch.fulfillRequest",
              {{"requestId", request_id},
               {"responseCode", answer.status},
               {"responseHeaders", headers},
               {"body", encoded}},
              session);
  g_free(encoded);
}

void ChromiumWindow::grant_permissions(const Send& send) {
  const std::string& top = rules_.top_frame_origin.empty() ? local_origin_ : rules_.top_frame_origin;
  if (top.empty()) return;
  // Permissions are named as the web's Permissions API names them ("microphone"); the browser refuses its own
  // internal names ("audioCapture") with an error, and the setting is then not made at all.
  const auto set = [&send](const char* name, bool granted, const std::string& origin,
                           const std::string& embedded) {
    json descriptor{{"name", name}};
    if (std::string_view(name) == "midi") descriptor["sysex"] = true;
    json params{{"permission", std::move(descriptor)}, {"setting", granted ? "granted" : "denied"}};
    if (!origin.empty()) params["origin"] = origin;
    if (!embedded.empty()) params["embeddedOrigin"] = embedded;
    send("Browser.setPermission", std::move(params), {});
  };
  // No frame ever gets a prompt drawn over the app: what the rules do not grant is refused outright. (Writing
  // to the clipboard asks nobody and stays as the browser has it: the page copies the transcript.)
  const bool others =
      rules_.allows({.kind = RequestKind::other_permission, .frame_url = {}, .shown_url = top + "/"});
  for (const char* name :
       {"microphone", "camera", "geolocation", "notifications", "midi", "clipboard-read", "idle-detection",
        "accelerometer", "gyroscope", "magnetometer", "window-management", "local-fonts", "storage-access",
        "top-level-storage-access", "display-capture"}) {
    set(name, others, {}, {});
  }
  // Chromium asks on behalf of the frame that wants the microphone, naming the top frame's origin as the
  // embedder: the rules decide as they do for the other engines, with the frame named.
  const std::string& widget = rules_.microphone_origin;
  if (!widget.empty() &&
      rules_.allows({.kind = RequestKind::microphone, .frame_url = widget + "/", .shown_url = top + "/"}))
    set("microphone", true, top, widget);
  // A gateway or widget on loopback or the LAN is what the user configured: the page may reach it.
  for (const char* name : {"local-network-access", "loopback-network", "local-network"})
    set(name, true, top, {});
}

void ChromiumWindow::on_title(const json& params) {
  // Any document of the top frame (only the host's page is ever shown there) names its own title.
  const int context = params.value("executionContextId", 0);
  if (!page_context_ || page_context_->id != context) return;
  const std::string title = text_of(params, "payload");
  if (title != last_title_ && title_observer_) title_observer_(title);
  last_title_ = title;
}

void ChromiumWindow::on_context_created(const json& context, std::string_view session) {
  if (session != page_session_ || !context.is_object()) return;
  const json aux = context.value("auxData", json::object());
  const auto is_default = aux.find("isDefault");
  const bool main_world = is_default != aux.end() && is_default->is_boolean() && is_default->get<bool>();
  if (!main_world || text_of(aux, "frameId") != page_target_) return;
  page_context_ = PageContext{
      .id = context.value("id", 0), .origin = text_of(context, "origin"), .document_url = main_frame_url_};
}

void ChromiumWindow::on_document_changed() {
  page_context_.reset();
  if (document_gone_) document_gone_();
}

void ChromiumWindow::on_browser_gone() {
  // The window was closed (the browser quits with it) or the browser went away: Quelo ends with it, without
  // waiting for work in flight.
  if (placement_) placement_->flush();
  int status = 0;
  const bool done = reap_browser(browser_pid_, status);
  remove_throwaway_profile();
  std::fflush(nullptr);
  if (done && WIFEXITED(status) && WEXITSTATUS(status) == 0) std::_Exit(0);
  std::fprintf(stderr, "quelo: the browser stopped unexpectedly (%s %d)\n",
               done && WIFSIGNALED(status) ? "signal" : "status",
               done && WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
  std::fflush(nullptr);
  std::_Exit(1);
}

void ChromiumWindow::watch_for_window() {
  if (!x11_) {
    std::fprintf(
        stderr,
        "quelo: no X11 display, so the window cannot be kept above others (Wayland desktops do not let "
        "a program do that)\n");
    window_ready_ = true;
    return;
  }
  window_watch_ = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<ChromiumWindow*>(data);
        if (!self->x11_->find(self->browser_pid_, kWindowClass)) return G_SOURCE_CONTINUE;
        self->window_watch_ = 0;
        if (self->settings_.icon) self->x11_->set_icon(*self->settings_.icon);
        self->x11_->hold_title(self->settings_.title);
        self->x11_->set_above(self->always_on_top_);
        self->placement_->window_shown(*self->x11_);
        if (self->present_when_shown_) self->x11_->activate();
        self->window_is_ready();
        return G_SOURCE_REMOVE;
      },
      this);
  // A desktop whose window manager lists no windows never shows the window as found: the page comes all the
  // same, later.
  window_patience_ = g_timeout_add_seconds(
      10,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<ChromiumWindow*>(data);
        self->window_patience_ = 0;
        self->window_is_ready();
        return G_SOURCE_REMOVE;
      },
      this);
}

void ChromiumWindow::window_is_ready() {
  if (window_patience_ != 0) g_source_remove(window_patience_);
  window_patience_ = 0;
  if (window_ready_) return;
  window_ready_ = true;
  begin_if_ready();
}

}  // namespace quelo::platform::chromium

namespace quelo::platform {

std::expected<std::unique_ptr<WebWindow::Impl>, std::string> create_chromium_window(
    const WebWindowSettings& settings, const std::filesystem::path& browser) {
  auto window = std::make_unique<chromium::ChromiumWindow>(settings, browser);
  if (auto started = window->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<WebWindow::Impl>(std::move(window));
}

}  // namespace quelo::platform
