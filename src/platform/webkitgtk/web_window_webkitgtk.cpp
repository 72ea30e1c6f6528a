#include "platform/webkitgtk/web_window_webkitgtk.h"

#include <gdk/gdkx.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>

#include "platform/app_request.h"
#include "platform/webkitgtk/bridge_module.h"
#include "platform/webkitgtk/sandbox_bus_addresses.h"
#include "platform/linux/web_engine.h"
#include "platform/webkitgtk/web_process_sandbox.h"
#include "platform/webkitgtk/window_placement_gtk.h"
#include "platform/webkitgtk/writable_folders.h"
#include "platform/linux/x11_window_manager.h"
#include "platform/local_answer.h"
#include "platform/stay_on_top.h"
#include "platform/top_frame.h"
#include "platform/window_rules.h"

namespace quelo::platform {

// One scheme the window answers from memory.
struct LocalScheme {
  std::string origin;
  LocalResponder responder;
  const WindowRules* rules;
};

struct WebKitWindow final : WebWindow::Impl {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WindowRules rules;
  TopFrame top_frame{rules};
  std::vector<std::unique_ptr<LocalScheme>> schemes;
  std::function<void(const std::string&)> title_observer;

  ~WebKitWindow() override {
    if (content != nullptr) g_object_unref(content);
    if (context != nullptr) g_object_unref(context);
  }

  void serve_local_scheme(const std::string& scheme, LocalResponder responder) override;
  void add_script_before_page(const std::string& source) override;
  void confine_top_frame_to(const std::string& origin) override { rules.top_frame_origin = origin; }
  void load(const std::string& url) override {
    top_frame.showing_app_page(url);
    webkit_web_view_load_uri(view, url.c_str());
  }
  void set_always_on_top(bool on_top) override {
    gtk_window_set_keep_above(GTK_WINDOW(window), on_top ? TRUE : FALSE);
  }
  bool allows_always_on_top() override {
    GdkDisplay* display = gtk_widget_get_display(window);
    // GDK's other backends (Wayland, Broadway) draw no X11 window and take keep-above as a wish only.
    StayOnTopFacts facts{.session = current_session_type(), .backend = WindowBackend::wayland};
    if (GDK_IS_X11_DISPLAY(display)) {
      facts.backend = WindowBackend::x11;
      facts.hint = window_manager_above_hint(gdk_x11_display_get_xdisplay(display));
    }
    return desktop_allows_stay_on_top(facts);
  }
  void on_document_title(std::function<void(const std::string&)> observer) override {
    title_observer = std::move(observer);
  }
  void present() override {
    GdkWindow* surface = gtk_widget_get_window(window);
    // A fresh server time, so that the window manager's focus-stealing guard takes this as the user's own
    // act.
    const guint32 now = surface != nullptr && GDK_IS_X11_WINDOW(surface) ? gdk_x11_get_server_time(surface)
                                                                         : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(window), now);
  }
};

namespace {

const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

// WebKitGTK's requests in the window's terms; the rules decide.
bool allows(const WebKitWindow& impl, WebKitWebView* view, RequestKind kind,
            std::optional<std::string_view> frame_url = std::nullopt) {
  return impl.rules.allows(
      {.kind = kind, .frame_url = frame_url, .shown_url = or_empty(webkit_web_view_get_uri(view))});
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto& impl = *static_cast<WebKitWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      if (allows(impl, view, RequestKind::open_window)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Navigation actions do not say which frame they target, so the top frame is held at the response: a
      // document of another origin is never shown there, while the avatar frame may load what it needs.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (allows(impl, view, RequestKind::show_in_top_frame, or_empty(uri))) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// WebKitGTK does not say which frame asks, so the frame is left unnamed: the grant holds only while the top
// frame shows the host's page, and which frames may ask at all is decided by the page (its frame's allow
// list).
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  const auto& impl = *static_cast<WebKitWindow*>(data);
  bool audio_alone = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    audio_alone = webkit_user_media_permission_is_for_audio_device(media) &&
                  !webkit_user_media_permission_is_for_video_device(media) &&
                  !webkit_user_media_permission_is_for_display_device(media);
  }
  if (allows(impl, view, audio_alone ? RequestKind::microphone : RequestKind::other_permission))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// WebKitGTK does not say which frame a dialog comes from. A dialog the rules refuse is never drawn and is
// answered at once as if dismissed: the avatar frame must not put a prompt of its own over the app.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  const auto& impl = *static_cast<WebKitWindow*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, allows(impl, view, RequestKind::leave_page_prompt));
    return TRUE;
  }
  if (allows(impl, view, RequestKind::script_dialog)) return FALSE;
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  return TRUE;  // alert returns, prompt gives null
}

gboolean on_print(WebKitWebView* view, WebKitPrintOperation*, gpointer data) {
  return allows(*static_cast<WebKitWindow*>(data), view, RequestKind::print) ? FALSE : TRUE;
}

// A download, whoever starts it (a link, an attachment, a frame navigating itself), ends before a destination
// is chosen, so no file is written.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  const auto& rules = *static_cast<const WindowRules*>(data);
  if (!rules.allows({.kind = RequestKind::download, .frame_url = std::nullopt, .shown_url = ""}))
    webkit_download_cancel(download);
}

bool is_zoom_key(guint keyval) {
  switch (keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
    case GDK_KEY_ZoomIn:
    case GDK_KEY_ZoomOut:
      return true;
    default:
      return false;
  }
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  if (event->keyval == GDK_KEY_ZoomIn || event->keyval == GDK_KEY_ZoomOut) return TRUE;
  return (event->state & GDK_CONTROL_MASK) != 0 && is_zoom_key(event->keyval) ? TRUE : FALSE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) != 0 ? TRUE : FALSE;
}

// Whatever the top frame commits (a document from the network, about:blank, blob:, data:, a step back) is
// shown only if the rules allow it; anything else gives way to the app's page at once.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& impl = *static_cast<WebKitWindow*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (impl.top_frame.committed(or_empty(webkit_web_view_get_uri(view))) == TopFrame::Act::show_app_page)
    webkit_web_view_load_uri(view, impl.top_frame.app_page().c_str());
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* impl = static_cast<WebKitWindow*>(data);
  if (!impl->title_observer) return;
  const char* title = webkit_web_view_get_title(view);
  impl->title_observer(title != nullptr ? title : "");
}

[[noreturn]] void on_destroy(GtkWidget*, gpointer) {
  // Closing the only window ends the program at once; calls in flight are abandoned, not awaited.
  std::fflush(nullptr);
  std::_Exit(0);
}

// Every address of the scheme reaches this handler; only those of the app's origin are the app's own.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& scheme = *static_cast<const LocalScheme*>(data);
  const auto path = app_request_path(or_empty(webkit_uri_scheme_request_get_uri(request)), scheme.origin);
  const LocalResponder refuse = [](std::string_view) -> std::expected<LocalResponse, std::string> {
    return std::unexpected(std::string("not served here"));
  };
  const LocalAnswer answer = answer_local_request(path ? scheme.responder : refuse, path.value_or("/"),
                                                  scheme.rules->microphone_origin);
  const auto body_size = static_cast<gint64>(answer.body.size());
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, body_size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), answer.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void set_icon(GtkWindow* window, const WindowIcon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return;
  }
  GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(pixels);
}

}  // namespace

std::expected<std::unique_ptr<WebWindow::Impl>, std::string> create_webkitgtk_window(
    const WebWindowSettings& settings) {
  auto impl = std::make_unique<WebKitWindow>();
  impl->rules.microphone_origin = settings.microphone_origin;

  const std::string data_dir = settings.profile_dir.string();
  say_if_profile_unwritable(settings.profile_dir);
  const std::string cache_dir = (settings.profile_dir / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  impl->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  enable_web_process_sandbox(impl->context);
  // A sandboxed web process sees only the paths it is given, and they are fixed once the first process starts
  // (creating the view starts one): the bridge's module is one of them.
  if (std::error_code error; std::filesystem::is_directory(bridge_module_directory(), error))
    webkit_web_context_add_path_to_sandbox(impl->context, bridge_module_directory().c_str(), TRUE);
  g_signal_connect(impl->context, "download-started", G_CALLBACK(on_download_started), &impl->rules);
  impl->content = webkit_user_content_manager_new();

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(web_settings, TRUE);
  webkit_settings_set_enable_webrtc(web_settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(web_settings, FALSE);
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context,
                                            "user-content-manager", impl->content, "settings", web_settings,
                                            "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(web_settings);

  if (settings.prefer_dark_theme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(impl->window);
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, settings.width, settings.height);
  gtk_window_set_resizable(window, settings.resizable ? TRUE : FALSE);
  gtk_window_set_keep_above(window, settings.always_on_top ? TRUE : FALSE);
  if (settings.icon) set_icon(window, *settings.icon);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl->view));

  // Dropped files are swallowed by the window instead of being opened by the web view.
  gtk_drag_dest_unset(GTK_WIDGET(impl->view));

  WebKitWindow* raw = impl.get();
  g_signal_connect(impl->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(impl->view, "permission-request", G_CALLBACK(on_permission_request), raw);
  g_signal_connect(impl->view, "create", G_CALLBACK(on_create_web_view), raw);
  g_signal_connect(impl->view, "script-dialog", G_CALLBACK(on_script_dialog), raw);
  g_signal_connect(impl->view, "print", G_CALLBACK(on_print), raw);
  g_signal_connect(impl->view, "notify::title", G_CALLBACK(on_title), raw);
  g_signal_connect(impl->view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(impl->view, "scroll-event", G_CALLBACK(on_scroll), raw);
  g_signal_connect(impl->window, "key-press-event", G_CALLBACK(on_key_press), raw);
  g_signal_connect(impl->window, "destroy", G_CALLBACK(on_destroy), raw);

  keep_window_placement(window, settings.profile_dir / "window-placement");
  gtk_widget_show_all(impl->window);
  gtk_window_present(window);
  return std::unique_ptr<WebWindow::Impl>(std::move(impl));
}

void WebKitWindow::serve_local_scheme(const std::string& scheme, LocalResponder responder) {
  auto& stored = schemes.emplace_back(
      std::make_unique<LocalScheme>(LocalScheme{.origin = app_origin(scheme, AppOriginForm::own_scheme),
                                                .responder = std::move(responder),
                                                .rules = &rules}));
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, stored.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void WebKitWindow::add_script_before_page(const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Only called where the WebKitGTK engine was chosen.
WebKitWebView* webkit_view_of(WebWindow& window) { return static_cast<WebKitWindow&>(window.impl()).view; }
WebKitUserContentManager* user_content_manager_of(WebWindow& window) {
  return static_cast<WebKitWindow&>(window.impl()).content;
}

std::expected<void, std::string> init_webkitgtk_ui() {
  // WebKit hands rendered frames to the UI process as DMA-BUFs from a DRM render node. Without one (a virtual
  // or remote X display, a machine without a GPU driver) the window stays blank, so frames go through shared
  // memory instead. A value the user set wins.
  GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
  bool has_render_node = false;
  if (dri != nullptr) {
    while (const char* name = g_dir_read_name(dri))
      has_render_node = has_render_node || g_str_has_prefix(name, "renderD");
    g_dir_close(dri);
  }
  if (!has_render_node) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  give_sandbox_a_runtime_folder();
  leave_out_gone_buses();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open a display");
  return {};
}

void run_webkitgtk_loop() { gtk_main(); }

}  // namespace quelo::platform
