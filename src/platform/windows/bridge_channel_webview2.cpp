// The host's end of the bridge on WebView2: the page scripts get a post function that carries each call as a
// web message; replies and the pieces of streaming calls go back to the top frame as web messages. WebView2
// names the sending document of every message, and the receiver checks it again with the page the view shows.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/bridge_call.h"
#include "platform/bridge_channel.h"
#include "platform/piece_stream_call.h"
#include "platform/origin.h"
#include "platform/windows/bridge_page_script.h"
#include "platform/windows/com_callback.h"
#include "platform/windows/utf16.h"
#include "platform/windows/web_window_webview2.h"

namespace quelo::platform {
namespace {

using nlohmann::json;

// A page message's fields, read without trusting their types: a field of the wrong type reads as absent.
std::string text_field(const json& message, const char* key) {
  const auto found = message.find(key);
  return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::int64_t id_field(const json& message) {
  const auto found = message.find("id");
  return found != message.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

// Which call of which document a message belongs to.
struct CallAddress {
  std::string document_tag;
  std::int64_t id = 0;
  auto operator<=>(const CallAddress&) const = default;
};

void post_to_page(ICoreWebView2& view, const json& message) {
  view.PostWebMessageAsJson(
      utf16_from_utf8(message.dump(-1, ' ', false, json::error_handler_t::replace)).c_str());
}

void reply(ICoreWebView2& view, const CallAddress& call, const Result& result) {
  post_to_page(view, {{"channel", kBridgeReplyMessage},
                      {"documentTag", call.document_tag},
                      {"id", call.id},
                      {"ok", result.has_value()},
                      {"text", result ? *result : result.error()}});
}

// Lives as long as the process: calls may still settle while the window is being torn down.
struct Channel {
  WebWindow& window;
  std::string origin;
  BridgeReceiver receiver;
  PieceStreamCalls<CallAddress> streams;
};

// One call made through hostBridge.stream: its pieces go to the page as web messages, each acknowledged by
// the page once its function has run.
class StreamCall final : public PieceStreamCall {
 public:
  StreamCall(Channel& channel, CallAddress address)
      : PieceStreamCall(channel.window), channel_(channel), address_(std::move(address)) {}

 private:
  bool send_piece(std::string text) override {
    ICoreWebView2* view = web_view_of(channel_.window);
    if (view == nullptr) return false;
    post_to_page(*view, {{"channel", kBridgePieceMessage},
                         {"documentTag", address_.document_tag},
                         {"id", address_.id},
                         {"text", std::move(text)}});
    return true;
  }
  void send_result(const Result& result) override {
    if (ICoreWebView2* view = web_view_of(channel_.window)) reply(*view, address_, result);
  }
  void forget() override { channel_.streams.forget(address_); }

  Channel& channel_;
  const CallAddress address_;
};

void on_page_message(Channel& channel, ICoreWebView2& view, ICoreWebView2WebMessageReceivedEventArgs& args) {
  LPWSTR json_text = nullptr;
  if (FAILED(args.get_WebMessageAsJson(&json_text))) return;
  const json message = json::parse(take_text(json_text), nullptr, false);
  if (!message.is_object()) return;
  const std::string kind = text_field(message, "channel");
  CallAddress address{text_field(message, "documentTag"), id_field(message)};
  LPWSTR source = nullptr;
  const std::string document = SUCCEEDED(args.get_Source(&source)) ? take_text(source) : "";

  if (kind == kBridgePieceTakenMessage) {
    if (origin_of(document) != channel.origin) return;
    channel.streams.piece_taken(address, true);
    return;
  }
  if (kind != kBridgeCallMessage) return;
  const auto envelope = read_bridge_call(message);
  if (!envelope) return;
  address.id = envelope->id;
  if (envelope->refusal) return reply(view, address, std::unexpected(*envelope->refusal));

  LPWSTR shown = nullptr;
  const std::string view_url = SUCCEEDED(view.get_Source(&shown)) ? take_text(shown) : "";
  const BridgeMessage call{.document_url = document,
                           .view_url = view_url,
                           .name = envelope->name,
                           .arguments_json = envelope->arguments_json,
                           .bytes_payload = envelope->bytes_payload};
  if (!envelope->streaming) {
    // The view is a UI-thread object: answers from workers reach it through the UI thread.
    WebWindow* window = &channel.window;
    channel.receiver(
        call,
        [window, address = std::move(address)](Result result) {
          run_on_ui_thread(*window, [window, address, result = std::move(result)] {
            if (ICoreWebView2* target = web_view_of(*window)) reply(*target, address, result);
          });
        },
        nullptr);
    return;
  }
  auto stream = std::make_shared<StreamCall>(channel, address);
  // A page that reuses an address of a call still streaming replaces it; the earlier one ends unheard.
  channel.streams.start(address, stream);
  channel.receiver(
      call, [stream](Result result) { stream->settle(std::move(result)); }, stream);
}

}  // namespace

std::expected<void, std::string> open_bridge_channel(WebWindow& window, const std::string& origin,
                                                     const std::vector<std::string>& scripts,
                                                     BridgeReceiver receiver) {
  window.add_script_before_page(bridge_page_script(origin, scripts));
  auto* channel = new Channel{window, origin, std::move(receiver), {}};
  when_web_view_ready(window, [channel](ICoreWebView2& view) {
    EventRegistrationToken token;
    view.add_WebMessageReceived(
        callback<ICoreWebView2WebMessageReceivedEventHandler,
                 IID_ICoreWebView2WebMessageReceivedEventHandler>(
            [channel](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
              on_page_message(*channel, *sender, *args);
              return S_OK;
            })
            .Get(),
        &token);
    // A new document of the top frame (reload, navigation) takes nothing of the calls of the one before.
    view.add_ContentLoading(
        callback<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler>(
            [channel](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
              channel->streams.end_all();
              return S_OK;
            })
            .Get(),
        &token);
    view.add_ProcessFailed(
        callback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>(
            [channel](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
              // Only the loss of the page's own content process (or of the browser) ends its calls; a frame's
              // or a helper process's failure leaves the page running.
              COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
              if (SUCCEEDED(args->get_ProcessFailedKind(&kind)) &&
                  (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                   kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED))
                channel->streams.end_all();
              return S_OK;
            })
            .Get(),
        &token);
  });
  return {};
}

}  // namespace quelo::platform
