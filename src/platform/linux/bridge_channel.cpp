// The host's end of the bridge: a content-process extension gives the host's page its post function and
// forwards each call as a user message; this end checks the sender again and answers on the UI thread.
#include "platform/bridge_channel.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>

#include "platform/linux/bridge_module.h"
#include "platform/linux/web_window_gtk.h"

#ifndef QUELO_WEB_PROCESS_EXTENSION_DIR
#define QUELO_WEB_PROCESS_EXTENSION_DIR ""
#endif

namespace quelo::platform {
namespace {

constexpr const char* kCallMessage = "quelo.bridge.call";
constexpr const char* kReplyMessage = "quelo.bridge.reply";

struct Channel {
  BridgeReceiver receiver;
};

}  // namespace

std::filesystem::path bridge_module_directory() {
  const std::filesystem::path built = QUELO_WEB_PROCESS_EXTENSION_DIR;
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return built;
  const auto build_tree = std::filesystem::weakly_canonical(built, error).parent_path();
  const auto [mismatch, unused] =
      std::mismatch(build_tree.begin(), build_tree.end(), program.begin(), program.end());
  if (!build_tree.empty() && mismatch == build_tree.end()) return built;
  return program.parent_path().parent_path() / "lib" / "quelo" / "web-process";
}

namespace {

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

std::expected<void, std::string> open_bridge_channel(WebWindow& window, const std::string& origin,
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

  // The channel lives as long as the view.
  auto* channel = new Channel{std::move(receiver)};
  g_signal_connect_data(
      view, "user-message-received", G_CALLBACK(on_user_message), channel,
      [](gpointer data, GClosure*) { delete static_cast<Channel*>(data); }, GConnectFlags{});
  return {};
}

}  // namespace quelo::platform
