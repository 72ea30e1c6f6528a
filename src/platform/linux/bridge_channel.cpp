// The host's end of the bridge: a content-process extension gives the host's page its post function and
// forwards each call as a user message; this end checks the sender again and answers on the UI thread.
#include "platform/bridge_channel.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "platform/linux/web_window_gtk.h"

#ifndef QUELO_WEB_PROCESS_EXTENSION_DIR
#define QUELO_WEB_PROCESS_EXTENSION_DIR ""
#endif

namespace quelo::platform {
namespace {

constexpr const char* kCallMessage = "quelo.bridge.call";
constexpr const char* kReplyMessage = "quelo.bridge.reply";
constexpr const char* kExtensionFile = "libquelo_bridge_channel_extension.so";

struct Channel {
  BridgeReceiver receiver;
};

// Installed next to the program (lib/quelo/web-process beside bin/), or where the build left it.
std::string extension_directory() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const auto installed = program.parent_path().parent_path() / "lib" / "quelo" / "web-process";
    if (std::filesystem::exists(installed / kExtensionFile, error)) return installed.string();
  }
  return QUELO_WEB_PROCESS_EXTENSION_DIR;
}

void reply(WebKitUserMessage* message, bool ok, const std::string& text) {
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kReplyMessage, g_variant_new("(bs)", ok, text.c_str())));
}

struct PendingReply {
  WebKitUserMessage* message;
  bool ok;
  std::string text;
};

gboolean send_pending_reply(gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  reply(pending->message, pending->ok, pending->text);
  g_object_unref(pending->message);
  return G_SOURCE_REMOVE;
}

// Most calls are answered while the UI loop is still dispatching them (refusals, argument checks, host
// operations): those reply at once; answers from other threads are queued for the UI loop.
void settle(WebKitUserMessage* message, std::expected<std::string, std::string>&& result) {
  const bool ok = result.has_value();
  std::string text = ok ? std::move(*result) : std::move(result.error());
  if (g_main_context_is_owner(g_main_context_default())) {
    reply(message, ok, text);
    g_object_unref(message);
    return;
  }
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, send_pending_reply,
                             new PendingReply{message, ok, std::move(text)}, nullptr);
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), kCallMessage) != 0) return FALSE;
  const auto& channel = *static_cast<Channel*>(data);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sssb)"))) {
    reply(message, false, "Malformed bridge call");
    return TRUE;
  }
  const char* document = nullptr;
  const char* name = nullptr;
  const char* arguments = nullptr;
  gboolean bytes_payload = FALSE;
  g_variant_get(parameters, "(&s&s&sb)", &document, &name, &arguments, &bytes_payload);

  // The content process forwards calls from the top frame of the host's origin only; the receiver checks that
  // again, and that the view still shows that origin. The texts point into the message, which outlives the
  // receiver's run.
  const char* shown = webkit_web_view_get_uri(view);
  const BridgeMessage call{.document_url = document,
                           .view_url = shown != nullptr ? shown : "",
                           .name = name,
                           .arguments_json = arguments,
                           .bytes_payload = bytes_payload != FALSE};
  g_object_ref(message);
  channel.receiver(call, [message](std::expected<std::string, std::string> result) {
    settle(message, std::move(result));
  });
  return TRUE;
}

}  // namespace

std::string origin_of(std::string_view url) {
  GUri* parsed = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return {};
  std::string origin;
  const char* host = g_uri_get_host(parsed);
  if (host != nullptr && *host != '\0') {
    origin = std::string(g_uri_get_scheme(parsed)) + "://" + host;
    if (g_uri_get_port(parsed) != -1) origin += ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  return origin;
}

void open_bridge_channel(WebWindow& window, const std::string& origin,
                         const std::vector<std::string>& scripts, BridgeReceiver receiver) {
  WebKitWebView* view = webkit_view_of(window);
  WebKitWebContext* context = webkit_web_view_get_context(view);

  GVariantBuilder script_list;
  g_variant_builder_init(&script_list, G_VARIANT_TYPE("as"));
  for (const std::string& script : scripts) g_variant_builder_add(&script_list, "s", script.c_str());
  webkit_web_context_set_web_extensions_directory(context, extension_directory().c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(sas)", origin.c_str(), &script_list));

  // The channel lives as long as the view.
  auto* channel = new Channel{std::move(receiver)};
  g_signal_connect_data(
      view, "user-message-received", G_CALLBACK(on_user_message), channel,
      [](gpointer data, GClosure*) { delete static_cast<Channel*>(data); }, GConnectFlags{});
}

}  // namespace quelo::platform
