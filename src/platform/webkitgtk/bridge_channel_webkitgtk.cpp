// The host's end of the bridge: a content-process extension gives the host's page its post function and
// forwards each call as a user message; this end checks the sender again and answers on the UI thread.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/bridge_channel.h"
#include "platform/linux/module_folder.h"
#include "platform/linux/web_engine.h"
#include "platform/piece_stream_call.h"
#include "platform/webkitgtk/bridge_module.h"
#include "platform/webkitgtk/web_window_webkitgtk.h"

#ifndef QUELO_WEB_PROCESS_EXTENSION_DIR
#define QUELO_WEB_PROCESS_EXTENSION_DIR ""
#endif

namespace quelo::platform {
namespace {

constexpr const char* kCallMessage = "quelo.bridge.call";
constexpr const char* kReplyMessage = "quelo.bridge.reply";
constexpr const char* kPieceMessage = "quelo.bridge.piece";

struct Channel {
  WebWindow& window;
  BridgeReceiver receiver;
  // By the id the content process gives each streaming call.
  PieceStreamCalls<guint64> streams;
};

}  // namespace

std::filesystem::path bridge_module_directory() {
  const std::filesystem::path built = QUELO_WEB_PROCESS_EXTENSION_DIR;
  return module_folder(built.parent_path(), built, "lib/quelo/web-process");
}

namespace {

// Texts travel as byte arrays, not as C strings, so a NUL inside one does not end it.
GVariant* bytes_variant(std::string_view text) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.empty() ? "" : text.data(), text.size(), 1);
}

std::string_view bytes_of(GVariant* value) {
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(value, &size, 1);
  return {static_cast<const char*>(data), size};
}

void reply(WebKitUserMessage* message, const Result& result) {
  const std::string& text = result ? *result : result.error();
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kReplyMessage,
                                       g_variant_new("(b@ay)", result.has_value(), bytes_variant(text))));
}

// Most calls are answered while the UI loop is still dispatching them (refusals, argument checks, host
// operations): those reply at once; answers from other threads are queued for the UI loop.
void settle(WebWindow& window, WebKitUserMessage* message, Result&& result) {
  run_on_ui_thread(window, [message, result = std::move(result)] {
    reply(message, result);
    g_object_unref(message);
  });
}

// One call made through hostBridge.stream: its pieces go to the page as messages that the content process
// answers once the page's function has run.
class StreamCall final : public PieceStreamCall {
 public:
  StreamCall(Channel& channel, WebKitWebView* view, WebKitUserMessage* call, guint64 id)
      : PieceStreamCall(channel.window), channel_(channel), view_(view), call_(call), id_(id) {
    g_object_ref(call_);
  }
  ~StreamCall() override {
    if (call_ != nullptr) g_object_unref(call_);
  }

 private:
  bool send_piece(std::string text) override {
    webkit_web_view_send_message_to_page(
        view_, webkit_user_message_new(kPieceMessage, g_variant_new("(t@ay)", id_, bytes_variant(text))),
        nullptr, on_piece_taken, new std::shared_ptr<StreamCall>(self()));
    return true;
  }
  void send_result(const Result& result) override { reply(call_, result); }
  void forget() override {
    g_clear_object(&call_);
    channel_.streams.forget(id_);
  }

  std::shared_ptr<StreamCall> self() { return std::static_pointer_cast<StreamCall>(shared_from_this()); }

  static void on_piece_taken(GObject* view, GAsyncResult* outcome, gpointer data) {
    std::unique_ptr<std::shared_ptr<StreamCall>> holder(static_cast<std::shared_ptr<StreamCall>*>(data));
    WebKitUserMessage* answer =
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), outcome, nullptr);
    gboolean taken = FALSE;
    if (answer != nullptr) {
      GVariant* parameters = webkit_user_message_get_parameters(answer);
      if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
        g_variant_get(parameters, "(b)", &taken);
      g_object_unref(answer);
    }
    // The document that made the call has gone (or its content process): nothing more is sent to it.
    (*holder)->piece_taken(taken != FALSE);
  }

  Channel& channel_;
  WebKitWebView* view_;
  WebKitUserMessage* call_;
  const guint64 id_;
};

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), kCallMessage) != 0) return FALSE;
  auto& channel = *static_cast<Channel*>(data);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(saysbt)"))) {
    reply(message, std::unexpected(std::string("Malformed bridge call")));
    return TRUE;
  }
  const char* document = nullptr;
  GVariant* name = nullptr;
  const char* arguments = nullptr;
  gboolean bytes_payload = FALSE;
  guint64 stream_id = 0;
  g_variant_get(parameters, "(&s@ay&sbt)", &document, &name, &arguments, &bytes_payload, &stream_id);

  // The content process forwards calls from the top frame of the host's origin only; the receiver checks that
  // again, and that the view still shows that origin. The texts point into the message, which outlives the
  // receiver's run.
  const char* shown = webkit_web_view_get_uri(view);
  const BridgeMessage call{.document_url = document,
                           .view_url = shown != nullptr ? shown : "",
                           .name = bytes_of(name),
                           .arguments_json = arguments,
                           .bytes_payload = bytes_payload != FALSE};
  if (stream_id == 0) {
    g_object_ref(message);
    channel.receiver(
        call,
        [&window = channel.window, message](Result result) { settle(window, message, std::move(result)); },
        nullptr);
  } else {
    auto stream = std::make_shared<StreamCall>(channel, view, message, stream_id);
    channel.streams.start(stream_id, stream);
    channel.receiver(
        call, [stream](Result result) { stream->settle(std::move(result)); }, stream);
  }
  g_variant_unref(name);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Channel*>(data)->streams.end_all();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  static_cast<Channel*>(data)->streams.end_all();
}

}  // namespace

std::expected<void, std::string> open_webkitgtk_bridge_channel(WebWindow& window, const std::string& origin,
                                                               const std::vector<std::string>& scripts,
                                                               BridgeReceiver receiver) {
  const auto directory = bridge_module_directory();
  std::error_code missing;
  if (!std::filesystem::is_regular_file(directory / kBridgeModuleFile, missing))
    return std::unexpected("the bridge's web-process module is missing: " +
                           (directory / kBridgeModuleFile).string());
  WebKitWebView* view = webkit_view_of(window);
  WebKitWebContext* context = webkit_web_view_get_context(view);

  GVariantBuilder script_list;
  g_variant_builder_init(&script_list, G_VARIANT_TYPE("as"));
  for (const std::string& script : scripts) g_variant_builder_add(&script_list, "s", script.c_str());
  webkit_web_context_set_web_extensions_directory(context, directory.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(sas)", origin.c_str(), &script_list));

  // The channel lives as long as the process: calls may still settle while the view is being torn down.
  auto* channel = new Channel{window, std::move(receiver), {}};
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), channel);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), channel);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), channel);
  return {};
}

}  // namespace quelo::platform
