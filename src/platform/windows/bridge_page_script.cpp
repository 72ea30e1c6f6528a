#include "platform/windows/bridge_page_script.h"

#include <nlohmann/json.hpp>

namespace quelo::platform {

// Everything the channel needs is taken before the document's own scripts can replace it. Each document tags
// its calls, so a message meant for an earlier load of the page is never taken for one of its own. A piece is
// acknowledged only after the page's function has run, so the host never has more than one piece of a call in
// flight and a slow page makes the host gather larger pieces instead of queueing messages.
std::string bridge_page_script(const std::string& origin, const std::vector<std::string>& scripts) {
  const auto quoted = [](std::string_view text) { return nlohmann::json(text).dump(); };
  std::string source = R"js((function () {
  'use strict';
  if (window !== window.top || location.origin !== )js" +
                       quoted(origin) + R"js() return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const send = webview.postMessage.bind(webview);
  const listen = webview.addEventListener.bind(webview);
  const calls = new Map();
  const take = Map.prototype.get.bind(calls);
  const keep = Map.prototype.set.bind(calls);
  const drop = Map.prototype.delete.bind(calls);
  const documentTag = String(Math.random()) + ':' + String(Date.now());
  const CALL = )js" + quoted(kBridgeCallMessage) +
                       R"js(, REPLY = )js" + quoted(kBridgeReplyMessage) + R"js(, PIECE = )js" +
                       quoted(kBridgePieceMessage) + R"js(, TAKEN = )js" + quoted(kBridgePieceTakenMessage) +
                       R"js(;
  let next = 0;
  listen('message', (event) => {
    const message = event.data;
    if (!message || message.documentTag !== documentTag) return;
    const call = take(message.id);
    if (!call) return;
    if (message.channel === PIECE) {
      try {
        if (call.onPiece) call.onPiece(message.text);
      } catch (error) {
        // The page's own failure: the call goes on.
      }
      send({ channel: TAKEN, documentTag: documentTag, id: message.id });
      return;
    }
    if (message.channel !== REPLY) return;
    drop(message.id);
    (message.ok ? call.resolve : call.reject)(message.text);
  });
  function post(name, argumentsJson, isBytesPayload, resolve, reject, onPiece) {
    next += 1;
    const streaming = typeof onPiece === 'function';
    keep(next, { resolve: resolve, reject: reject, onPiece: streaming ? onPiece : null });
    send({ channel: CALL, documentTag: documentTag, id: next, name: name, args: argumentsJson,
           bytes: isBytesPayload, stream: streaming });
  }
)js";
  for (const std::string& script : scripts) source += "  (" + script + ")(post);\n";
  source += "})();\n";
  return source;
}

}  // namespace quelo::platform
