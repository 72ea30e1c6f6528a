// Runs inside the web view's content process. It gives the host's page, and only that page, the bridge's
// message function, and forwards each call to the host together with the calling document's address.
//
// Why here: the web view's script message handlers are visible to every frame, cross-origin ones included,
// and tell the host nothing about who posted. In this process the sender is known exactly (the frame and the
// script context a call comes from), and page scripts have no way to send a message to the host but this one.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/origin.h"

namespace {

constexpr const char* kCallMessage = "quelo.bridge.call";
constexpr const char* kPieceMessage = "quelo.bridge.piece";

struct ChannelConfig {
  WebKitWebExtension* extension = nullptr;
  std::string origin;                // the host's own origin, "quelo://localhost"
  std::vector<std::string> scripts;  // each a function expression taking the post function
};

ChannelConfig& config() {
  static ChannelConfig instance;
  return instance;
}

// The host's one origin function, for an address the engine may leave out.
std::string origin_of(const char* uri) { return quelo::platform::origin_of(uri != nullptr ? uri : ""); }

// Where a post function was handed out: the page, and the top frame's script context of that load. The
// context is held until the page loads its next document, which retires it: functions of an earlier document
// are refused, and calls an earlier document made are never settled and get no more pieces.
struct CallSite {
  guint64 page_id;
  guint64 document;  // counts the documents given a post function, so a later one never matches an earlier
  JSCContext* context;
};

std::map<guint64, CallSite*>& current_sites() {
  static std::map<guint64, CallSite*> sites;
  return sites;
}

struct PendingCall {
  guint64 page_id;
  guint64 document;
  guint64 stream_id;  // 0 unless the call was made through hostBridge.stream
  JSCValue* resolve;
  JSCValue* reject;
  JSCValue* on_piece;  // the page's piece function of a streaming call, or null
};

// The streaming calls waiting for their settlement, by the id the host sends their pieces with.
std::map<guint64, PendingCall*>& streaming_calls() {
  static std::map<guint64, PendingCall*> calls;
  return calls;
}

// Whether the call's document is still the one its page shows.
bool is_current(const PendingCall& call) {
  auto found = current_sites().find(call.page_id);
  return found != current_sites().end() && found->second->document == call.document &&
         found->second->context != nullptr;
}

// A JavaScript string of the call's document holding exactly these UTF-8 bytes, NULs included.
JSCValue* text_value(const PendingCall& call, const char* data, gsize size) {
  GBytes* bytes = g_bytes_new(data, size);
  JSCContext* context = jsc_value_get_context(call.resolve);
  JSCValue* text = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return text;
}

// Whatever the page's function throws stays with the page.
void call_page_function(JSCValue* function, JSCValue* argument) {
  JSCValue* done = jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
  if (done != nullptr) g_object_unref(done);
  JSCContext* context = jsc_value_get_context(function);
  if (jsc_context_get_exception(context) != nullptr) jsc_context_clear_exception(context);
}

void forget(PendingCall* call) {
  if (call->stream_id != 0) streaming_calls().erase(call->stream_id);
  g_object_unref(call->resolve);
  g_object_unref(call->reject);
  if (call->on_piece != nullptr) g_object_unref(call->on_piece);
  delete call;
}

// Settles the call, unless its document has gone: a reloaded or navigated page hears nothing of earlier
// calls.
void settle(PendingCall* call, bool ok, const char* data, gsize size) {
  if (is_current(*call)) {
    JSCValue* text = text_value(*call, data, size);
    call_page_function(ok ? call->resolve : call->reject, text);
    g_object_unref(text);
  }
  forget(call);
}

void settle(PendingCall* call, bool ok, std::string_view text) { settle(call, ok, text.data(), text.size()); }

// The bytes of an "ay" value.
std::string_view bytes_of(GVariant* value) {
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(value, &size, 1);
  return {static_cast<const char*>(data), size};
}

GVariant* bytes_variant(const void* data, gsize size) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, size != 0 ? data : "", size, 1);
}

void on_host_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (reply == nullptr) {
    settle(call, false, error != nullptr ? std::string_view(error->message) : "The host did not answer");
    g_clear_error(&error);
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bay)"))) {
    gboolean ok = FALSE;
    GVariant* text = nullptr;
    g_variant_get(parameters, "(b@ay)", &ok, &text);
    const std::string_view bytes = bytes_of(text);
    settle(call, ok, bytes.data(), bytes.size());
    g_variant_unref(text);
  } else {
    settle(call, false, "The host sent an unreadable answer");
  }
  g_object_unref(reply);
}

// A piece of text for a streaming call. The reply tells the host whether the call still takes pieces; it is
// sent only once the page's function has run, so the host never has more than one piece in flight per call.
gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kPieceMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  bool taken = false;
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tay)"))) {
    guint64 id = 0;
    GVariant* text = nullptr;
    g_variant_get(parameters, "(t@ay)", &id, &text);
    auto found = streaming_calls().find(id);
    if (found != streaming_calls().end() && is_current(*found->second) &&
        found->second->on_piece != nullptr) {
      const std::string_view bytes = bytes_of(text);
      JSCValue* piece = text_value(*found->second, bytes.data(), bytes.size());
      call_page_function(found->second->on_piece, piece);
      g_object_unref(piece);
      // The page's function may have navigated away.
      found = streaming_calls().find(id);
      taken = found != streaming_calls().end() && is_current(*found->second);
    }
    g_variant_unref(text);
  }
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new(kPieceMessage, g_variant_new("(b)", taken)));
  return TRUE;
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

// Called by the bridge script: post(name, argumentsJson, isBytesPayload, resolve, reject, onPiece). The name
// is taken as a value so that all of it reaches the host, NULs included.
void post(JSCValue* name, const char* arguments, gboolean bytes_payload, JSCValue* resolve, JSCValue* reject,
          JSCValue* on_piece, gpointer data) {
  if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
  const auto& site = *static_cast<CallSite*>(data);
  const bool streaming = on_piece != nullptr && jsc_value_is_function(on_piece);
  static guint64 last_stream_id = 0;
  auto* call = new PendingCall{site.page_id,
                               site.document,
                               streaming ? ++last_stream_id : 0,
                               JSC_VALUE(g_object_ref(resolve)),
                               JSC_VALUE(g_object_ref(reject)),
                               streaming ? JSC_VALUE(g_object_ref(on_piece)) : nullptr};
  WebKitWebPage* page = webkit_web_extension_get_page(config().extension, site.page_id);
  const char* page_uri = page != nullptr ? webkit_web_page_get_uri(page) : nullptr;
  if (!called_by_host_page(site, page_uri))
    return settle(call, false, "The bridge serves the host's own page only");

  GBytes* name_bytes = jsc_value_is_string(name) ? jsc_value_to_string_as_bytes(name) : g_bytes_new("", 0);
  gsize name_size = 0;
  const void* name_data = g_bytes_get_data(name_bytes, &name_size);
  GVariant* parameters = g_variant_new("(s@aysbt)", page_uri, bytes_variant(name_data, name_size),
                                       arguments != nullptr ? arguments : "", bytes_payload, call->stream_id);
  g_bytes_unref(name_bytes);
  if (streaming) streaming_calls()[call->stream_id] = call;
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
  static guint64 last_document = 0;
  auto* site = new CallSite{page_id, ++last_document, JSC_CONTEXT(g_object_ref(context))};
  current_sites()[page_id] = site;
  JSCValue* post_function = jsc_value_new_function(
      context, nullptr, G_CALLBACK(post), site, forget_call_site, G_TYPE_NONE, 6, JSC_TYPE_VALUE,
      G_TYPE_STRING, G_TYPE_BOOLEAN, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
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
  g_signal_connect(extension, "page-created",
                   G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
                   }),
                   nullptr);
}
