// The message channel between the host's own page and the host.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quelo::platform {

class WebWindow;

// One call from the page, with what the channel knows of its sender. The texts belong to the channel and are
// valid only while the receiver runs: copy what must outlive it.
struct BridgeMessage {
  std::string_view document_url;  // the calling document, as the content process saw it (always a top frame)
  std::string_view view_url;      // what the web view shows as its page when the call arrives
  std::string_view name;
  std::string_view arguments_json;  // the page's argument object as JSON text
  bool bytes_payload = false;       // the page passed raw bytes instead of an object
};

// Settles the page's promise: resolve with the text, or reject with the error text. Call exactly once, from
// any thread; the channel hops to the UI thread itself.
using BridgeResponder = std::function<void(std::expected<std::string, std::string>)>;
// Receives each call on the UI thread.
using BridgeReceiver = std::function<void(const BridgeMessage& message, BridgeResponder respond)>;

// Gives the top frame of every load of `origin` the page scripts, before any of the document's own. Each
// script is a JavaScript function expression that receives the channel's post function:
//   post(name, argumentsJson, isBytesPayload, resolve, reject)
// No other document gets anything, and the receiver hears only messages from the top frame of `origin`.
// Call once, before the window loads its first page. Fails when the channel's web-process module is missing:
// the page would run without its bridge.
std::expected<void, std::string> open_bridge_channel(WebWindow& window, const std::string& origin,
                                                     const std::vector<std::string>& scripts,
                                                     BridgeReceiver receiver);

// "scheme://host[:port]" of an address; "" when it has none.
std::string origin_of(std::string_view url);

}  // namespace quelo::platform
