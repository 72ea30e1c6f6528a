// Runs inside the web view's content process. It gives the host's page, and only that page, the bridge's
// message function, and forwards each call to the host together with the calling document's address.
//
// Why here: the web view's script message handlers are visible to every frame, cross-origin ones included,
// and tell the host nothing about who posted. In this process the sender is known exactly (the frame and the
// script context a call comes from), and page scripts have no way to send a message to the host but this one.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kCallMessage = "quelo.bridge.call";

struct ChannelConfig {
  WebKitWebExtension* extension = nullptr;
  std::string origin;                // the host's own origin, "quelo://localhost"
  std::vector<std::string> scripts;  // each a function expression taking the post function
};

ChannelConfig& config() {
  static ChannelConfig instance;
  return instance;
}

// "scheme://host[:port]" of an address, or "" when it has no such origin (about:blank, data:, ...).
std::string origin_of(const char* uri) {
  if (uri == nullptr) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return {};
  std::string origin;
  if (g_uri_get_host(parsed) != nullptr && *g_uri_get_host(parsed) != '\0') {
    origin = std::string(g_uri_get_scheme(parsed)) + "://" + g_uri_get_host(parsed);
    if (g_uri_get_port(parsed) != -1) origin += ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  return origin;
}

struct PendingCall {
  JSCValue* resolve;
  JSCValue* reject;
};

void settle(PendingCall* call, bool ok, const char* text) {
  JSCValue* settled =
      jsc_value_function_call(ok ? call->resolve : call->reject, G_TYPE_STRING, text, G_TYPE_NONE);
  if (settled != nullptr) g_object_unref(settled);
  g_object_unref(call->resolve);
  g_object_unref(call->reject);
  delete call;
}

void on_host_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (reply == nullptr) {
    settle(call, false, error != nullptr ? error->message : "The host did not answer");
    g_clear_error(&error);
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  gboolean ok = FALSE;
  const char* text = "";
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)"))) {
    g_variant_get(parameters, "(b&s)", &ok, &text);
  } else {
    text = "The host sent an unreadable answer";
  }
  settle(call, ok, text);
  g_object_unref(reply);
}

// Where a post function was handed out: the page, and the top frame's script context of that load. The
// context is held until the page loads its next document, which retires it: functions of an earlier document
// are refused.
struct CallSite {
  guint64 page_id;
  JSCContext* context;
};

std::map<guint64, CallSite*>& current_sites() {
  static std::map<guint64, CallSite*> sites;
  return sites;
}

void retire(CallSite* site) {
  if (site != nullptr && site->context != nullptr) g_clear_object(&site->context);
}

void forget_call_site(gpointer data) {
  auto* site = static_cast<CallSite*>(data);
  auto& sites = current_sites();
  if (auto found = sites.find(site->page_id); found != sites.end() && found->second == site)
    sites.erase(found);
  retire(site);
  delete site;
}

// Whether the page's address is of the host's origin. The page keeps the same address from call to call, so
// the verdict on the last address is kept and an address is parsed only when it differs from that one.
bool is_host_address(const char* uri) {
  static std::string last_uri;
  static bool last_verdict = false;
  if (uri == nullptr) return false;
  if (last_uri.empty() || last_uri != uri) {
    last_uri = uri;
    last_verdict = origin_of(uri) == config().origin;
  }
  return last_verdict;
}

// Checked on every call: the page must still show the host's origin in its top frame, and the function called
// must be the one made for that frame's current document.
bool called_by_host_page(const CallSite& site, const char* page_uri) {
  if (!is_host_address(page_uri)) return false;
  return site.context != nullptr && site.context == jsc_context_get_current();
}

// Called by the bridge script: post(name, argumentsJson, isBytesPayload, resolve, reject).
void post(const char* name, const char* arguments, gboolean bytes_payload, JSCValue* resolve,
          JSCValue* reject, gpointer data) {
  if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
  auto* call = new PendingCall{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  const auto& site = *static_cast<CallSite*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(config().extension, site.page_id);
  const char* page_uri = page != nullptr ? webkit_web_page_get_uri(page) : nullptr;
  if (!called_by_host_page(site, page_uri))
    return settle(call, false, "The bridge serves the host's own page only");

  GVariant* parameters = g_variant_new("(sssb)", page_uri, name != nullptr ? name : "",
                                       arguments != nullptr ? arguments : "", bytes_payload);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kCallMessage, parameters), nullptr,
                                       on_host_reply, call);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const guint64 page_id = webkit_web_page_get_id(page);
  if (auto found = current_sites().find(page_id); found != current_sites().end()) {
    retire(found->second);
    current_sites().erase(found);
  }
  if (origin_of(webkit_frame_get_uri(frame)) != config().origin) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* site = new CallSite{page_id, JSC_CONTEXT(g_object_ref(context))};
  current_sites()[page_id] = site;
  JSCValue* post_function =
      jsc_value_new_function(context, nullptr, G_CALLBACK(post), site, forget_call_site, G_TYPE_NONE, 5,
                             G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  for (const std::string& script : config().scripts) {
    JSCValue* install = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
    if (jsc_value_is_function(install)) {
      JSCValue* done = jsc_value_function_call(install, JSC_TYPE_VALUE, post_function, G_TYPE_NONE);
      if (done != nullptr) g_object_unref(done);
    }
    if (JSCException* failure = jsc_context_get_exception(context)) {
      g_warning("A host script failed to install: %s", jsc_exception_get_message(failure));
      jsc_context_clear_exception(context);
    }
    g_object_unref(install);
  }
  g_object_unref(post_function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE("(sas)"))) return;
  config().extension = extension;
  const char* origin = nullptr;
  GVariantIter* scripts = nullptr;
  g_variant_get(data, "(&sas)", &origin, &scripts);
  config().origin = origin;
  const char* script = nullptr;
  while (g_variant_iter_loop(scripts, "&s", &script)) config().scripts.emplace_back(script);
  g_variant_iter_free(scripts);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
