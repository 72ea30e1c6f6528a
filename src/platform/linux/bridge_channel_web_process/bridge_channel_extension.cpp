// Runs inside the web view's content process. It gives the host's page, and only that page, the bridge's
// message function, and forwards each call to the host together with the calling document's address.
//
// Why here: the web view's script message handlers are visible to every frame, cross-origin ones included,
// and tell the host nothing about who posted. In this process the sender is known exactly (the frame and the
// script context a call comes from), and page scripts have no way to send a message to the host but this one.
#include <webkit2/webkit-web-extension.h>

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
  JSCValue* settled = jsc_value_function_call(ok ? call->resolve : call->reject, G_TYPE_STRING, text, G_TYPE_NONE);
  if (settled != nullptr) g_object_unref(settled);
  g_object_unref(call->resolve);
  g_object_unref(call->reject);
  delete call;
}

void on_host_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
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

// Called by the bridge script: post(name, argumentsJson, isBytesPayload, resolve, reject).
void post(const char* name, const char* arguments, gboolean bytes_payload, JSCValue* resolve, JSCValue* reject,
          gpointer page_id_pointer) {
  if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
  auto* call = new PendingCall{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};

  // Check the sender on every call: the page this function was made for must still show the host's origin
  // in its top frame, and the call must come from that frame's own script context.
  const guint64 page_id = GPOINTER_TO_SIZE(page_id_pointer);
  WebKitWebPage* page = webkit_web_extension_get_page(config().extension, page_id);
  WebKitFrame* frame = page != nullptr ? webkit_web_page_get_main_frame(page) : nullptr;
  const char* document = frame != nullptr ? webkit_frame_get_uri(frame) : nullptr;
  bool trusted = frame != nullptr && origin_of(document) == config().origin;
  if (trusted) {
    JSCContext* top = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
    trusted = top == jsc_context_get_current();
    g_object_unref(top);
  }
  if (!trusted) return settle(call, false, "The bridge serves the host's own page only");

  GVariant* parameters = g_variant_new("(sssb)", document, name != nullptr ? name : "",
                                       arguments != nullptr ? arguments : "", bytes_payload);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kCallMessage, parameters), nullptr,
                                       on_host_reply, call);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame) || origin_of(webkit_frame_get_uri(frame)) != config().origin) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* post_function = jsc_value_new_function(
      context, nullptr, G_CALLBACK(post), GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr, G_TYPE_NONE, 5,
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
