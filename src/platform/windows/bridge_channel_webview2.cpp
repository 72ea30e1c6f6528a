// The host's end of the bridge on WebView2: the page scripts get a post function that carries each call as a
// web message; replies go back to the top frame as web messages. WebView2 names the sending document of
// every message, and the receiver checks it again with the page the view shows.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/bridge_channel.h"
#include "platform/windows/com_callback.h"
#include "platform/windows/utf16.h"
#include "platform/windows/web_window_webview2.h"

namespace quelo::platform {
namespace {

constexpr const char* kCallMessage = "quelo.bridge.call";
constexpr const char* kReplyMessage = "quelo.bridge.reply";

// Runs the page scripts in the top frame of the host's origin only; everything the channel needs is taken
// before the document's own scripts can replace it. Each document tags its calls, so a reply meant for an
// earlier load of the page is never taken for one of its own.
std::string channel_script(const std::string& origin, const std::vector<std::string>& scripts) {
  std::string source = R"js((function () {
  'use strict';
  if (window !== window.top || location.origin !== )js" +
                       nlohmann::json(origin).dump() + R"js() return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const send = webview.postMessage.bind(webview);
  const listen = webview.addEventListener.bind(webview);
  const calls = new Map();
  const take = Map.prototype.get.bind(calls);
  const keep = Map.prototype.set.bind(calls);
  const drop = Map.prototype.delete.bind(calls);
  const documentTag = String(Math.random()) + ':' + String(Date.now());
  let next = 0;
  listen('message', (event) => {
    const reply = event.data;
    if (!reply || reply.channel !== 'quelo.bridge.reply' || reply.documentTag !== documentTag) return;
    const call = take(reply.id);
    if (!call) return;
    drop(reply.id);
    (reply.ok ? call.resolve : call.reject)(reply.text);
  });
  function post(name, argumentsJson, isBytesPayload, resolve, reject) {
    next += 1;
    keep(next, { resolve: resolve, reject: reject });
    send({ channel: 'quelo.bridge.call', documentTag: documentTag, id: next, name: name,
           args: argumentsJson, bytes: isBytesPayload });
  }
)js";
  for (const std::string& script : scripts) source += "  (" + script + ")(post);\n";
  source += "})();\n";
  return source;
}


void reply(ICoreWebView2& view, const nlohmann::json& call, bool ok, const std::string& text) {
  const nlohmann::json message = {{"channel", kReplyMessage},
                                  {"documentTag", call.value("documentTag", "")},
                                  {"id", call.value("id", 0)},
                                  {"ok", ok},
                                  {"text", text}};
  view.PostWebMessageAsJson(
      utf16_from_utf8(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)).c_str());
}

}  // namespace

void open_bridge_channel(WebWindow& window, const std::string& origin,
                         const std::vector<std::string>& scripts, BridgeReceiver receiver) {
  window.add_script_before_page(channel_script(origin, scripts));
  auto shared_receiver = std::make_shared<BridgeReceiver>(std::move(receiver));
  WebWindow* target = &window;
  when_web_view_ready(window, [target, shared_receiver](ICoreWebView2& view) {
    EventRegistrationToken token;
    view.add_WebMessageReceived(
        callback<ICoreWebView2WebMessageReceivedEventHandler,
                 IID_ICoreWebView2WebMessageReceivedEventHandler>(
            [target, shared_receiver](ICoreWebView2* sender,
                                      ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
              LPWSTR json_text = nullptr;
              LPWSTR source = nullptr;
              LPWSTR shown = nullptr;
              if (FAILED(args->get_WebMessageAsJson(&json_text))) return S_OK;
              auto call = nlohmann::json::parse(take_text(json_text), nullptr, false);
              if (!call.is_object() || call.value("channel", "") != kCallMessage) return S_OK;
              if (!call.contains("name") || !call["name"].is_string() || !call.contains("args") ||
                  !call["args"].is_string()) {
                reply(*sender, call, false, "Malformed bridge call");
                return S_OK;
              }
              const std::string document = SUCCEEDED(args->get_Source(&source)) ? take_text(source) : "";
              const std::string view_url = SUCCEEDED(sender->get_Source(&shown)) ? take_text(shown) : "";
              const std::string& name = call["name"].get_ref<const std::string&>();
              const std::string& arguments = call["args"].get_ref<const std::string&>();
              const BridgeMessage message{.document_url = document,
                                          .view_url = view_url,
                                          .name = name,
                                          .arguments_json = arguments,
                                          .bytes_payload = call.value("bytes", false)};
              nlohmann::json header = {{"documentTag", call.value("documentTag", "")},
                                       {"id", call.value("id", 0)}};
              // The view is a UI-thread object: answers from workers reach it through the UI thread.
              (*shared_receiver)(message, [target, header = std::move(header)](
                                              std::expected<std::string, std::string> result) {
                const bool ok = result.has_value();
                std::string text = ok ? std::move(*result) : std::move(result.error());
                run_on_ui_thread(*target, [target, header, ok, text = std::move(text)] {
                  if (ICoreWebView2* view = web_view_of(*target)) reply(*view, header, ok, text);
                });
              });
              return S_OK;
            })
            .Get(),
        &token);
  });
}

}  // namespace quelo::platform
