// The host's end of the bridge on Chromium. A binding (Runtime.addBinding) carries each call from the page to
// the host; the browser names the execution context of every call, and only the main world of the top frame's
// current document of the host's origin is heard. Replies and the pieces of streaming calls go back by running
// the page script's receiver in that same context; a piece counts as taken once the receiver has returned.
#include <glib.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/bridge_call.h"
#include "platform/bridge_channel.h"
#include "platform/piece_stream_call.h"
#include "platform/chromium/chromium_window.h"
#include "platform/debug_note.h"

namespace quelo::platform {
namespace {

using nlohmann::json;
using chromium::ChromiumWindow;

constexpr const char* kBinding = "__queloBridgePost";
constexpr const char* kReceiver = "__queloBridgeReceive";
constexpr const char* kDeliver = "function (message) { return globalThis.__queloBridgeReceive(message); }";

// The page's side: takes the binding out of reach of every other script of every frame, and gives the top
// frame of the host's origin alone its post function and the receiver the host answers through.
std::string page_script(const std::string& origin, const std::vector<std::string>& scripts) {
  const auto quoted = [](std::string_view text) { return json(text).dump(); };
  std::string source = R"js((function () {
  'use strict';
  const binding = globalThis[)js" + quoted(kBinding) + R"js(];
  try { delete globalThis[)js" + quoted(kBinding) + R"js(]; } catch (error) {}
  if (typeof binding !== 'function' || window !== window.top || location.origin !== )js" +
                       quoted(origin) + R"js() return;
  const stringify = JSON.stringify;
  const calls = new Map();
  const take = Map.prototype.get.bind(calls);
  const keep = Map.prototype.set.bind(calls);
  const drop = Map.prototype.delete.bind(calls);
  const has = Map.prototype.has.bind(calls);
  let next = 0;
  Object.defineProperty(globalThis, )js" + quoted(kReceiver) + R"js(, {
    value: function (message) {
      const call = take(message.id);
      if (!call) return false;
      if (message.kind === 'piece') {
        try {
          if (call.onPiece) call.onPiece(message.text);
        } catch (error) {
          // The page's own failure: the call goes on.
        }
        return has(message.id);
      }
      drop(message.id);
      (message.ok ? call.resolve : call.reject)(message.text);
      return true;
    },
    writable: false, configurable: false, enumerable: false,
  });
  function post(name, argumentsJson, isBytesPayload, resolve, reject, onPiece) {
    next += 1;
    const streaming = typeof onPiece === 'function';
    keep(next, { resolve: resolve, reject: reject, onPiece: streaming ? onPiece : null });
    binding(stringify({ id: next, name: name, args: argumentsJson, bytes: isBytesPayload, stream: streaming }));
  }
)js";
  for (const std::string& script : scripts) source += "  (" + script + ")(post);\n";
  source += "})();\n";
  return source;
}

// Lives as long as the process: calls may still settle while the window is being torn down.
struct Channel {
  WebWindow& host_window;
  ChromiumWindow& window;
  std::string origin;
  BridgeReceiver receiver;
  // The streaming calls of the document now shown; a new document or a lost renderer ends them.
  PieceStreamCalls<std::int64_t> streams;
};

void deliver(ChromiumWindow& window, int context, const json& message,
             std::function<void(bool ok, const json& value)> answered = {}) {
  // Only the document that made the call hears its answer: a reloaded or navigated page hears nothing.
  const auto& current = window.page_context();
  if (!current || current->id != context) {
    if (answered) answered(false, json());
    return;
  }
  window.call_in_context(context, kDeliver, message, std::move(answered));
}

json reply_message(std::int64_t id, const Result& result) {
  return {{"kind", "reply"}, {"id", id}, {"ok", result.has_value()}, {"text", result ? *result : result.error()}};
}

// One call made through hostBridge.stream.
class StreamCall final : public PieceStreamCall {
 public:
  StreamCall(Channel& channel, int context, std::int64_t id)
      : PieceStreamCall(channel.host_window), channel_(channel), context_(context), id_(id) {}

 private:
  bool send_piece(std::string text) override {
    const auto& current = channel_.window.page_context();
    if (!current || current->id != context_) return false;
    auto self = std::static_pointer_cast<StreamCall>(shared_from_this());
    deliver(channel_.window, context_, {{"kind", "piece"}, {"id", id_}, {"text", std::move(text)}},
            [self](bool ok, const json& still_taking) {
              self->piece_taken(ok && still_taking.is_boolean() && still_taking.get<bool>());
            });
    return true;
  }
  void send_result(const Result& result) override {
    deliver(channel_.window, context_, reply_message(id_, result));
  }
  void forget() override { channel_.streams.forget(id_); }

  Channel& channel_;
  const int context_;
  const std::int64_t id_;
};

void on_call(Channel& channel, const std::string& payload, int context) {
  // Whoever else holds the binding (a frame of another document, another world, an earlier document) is not
  // the host's page: its call is dropped unheard.
  const auto& current = channel.window.page_context();
  if (!current || current->id != context || current->origin != channel.origin) {
    debug_note("a bridge call from outside the host's page was dropped");
    return;
  }
  const auto envelope = read_bridge_call(json::parse(payload, nullptr, false));
  if (!envelope) return;
  const std::int64_t id = envelope->id;
  if (envelope->refusal) return deliver(channel.window, context, reply_message(id, std::unexpected(*envelope->refusal)));
  const BridgeMessage call{.document_url = current->document_url,
                           .view_url = channel.window.shown_url(),
                           .name = envelope->name,
                           .arguments_json = envelope->arguments_json,
                           .bytes_payload = envelope->bytes_payload};
  if (!envelope->streaming) {
    WebWindow* host_window = &channel.host_window;
    ChromiumWindow* window = &channel.window;
    channel.receiver(
        call,
        [host_window, window, context, id](Result result) {
          run_on_ui_thread(*host_window, [window, context, id, result = std::move(result)] {
            deliver(*window, context, reply_message(id, result));
          });
        },
        nullptr);
    return;
  }
  auto stream = std::make_shared<StreamCall>(channel, context, id);
  channel.streams.start(id, stream);
  channel.receiver(
      call, [stream](Result result) { stream->settle(std::move(result)); }, stream);
}

}  // namespace

std::expected<void, std::string> open_chromium_bridge_channel(WebWindow& window, const std::string& origin,
                                                              const std::vector<std::string>& scripts,
                                                              BridgeReceiver receiver) {
  auto* chromium = dynamic_cast<ChromiumWindow*>(&window.impl());
  if (chromium == nullptr) return std::unexpected("the bridge channel needs the Chromium engine's window");
  auto* channel = new Channel{window, *chromium, origin, std::move(receiver), {}};
  chromium->add_binding(kBinding);
  chromium->add_script_before_page(page_script(origin, scripts));
  chromium->on_binding_called([channel](const std::string& name, const std::string& payload, int context) {
    if (name == kBinding) on_call(*channel, payload, context);
  });
  chromium->on_document_gone([channel] { channel->streams.end_all(); });
  return {};
}

}  // namespace quelo::platform
