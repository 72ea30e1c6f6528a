// A call from the page as the channels that carry JSON hand it over (Chromium's binding, WebView2's web
// messages): read once, with the same checks, whichever channel brought it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quelo::platform {

struct BridgeCallEnvelope {
  std::int64_t id = 0;
  // "Malformed bridge call" when the message names its id but not a name and arguments as text: the call with
  // this id is refused with the text.
  std::optional<std::string> refusal;
  std::string name;
  std::string arguments_json;  // the page's argument object as JSON text
  bool bytes_payload = false;  // the page passed raw bytes instead of an object
  bool streaming = false;      // made through hostBridge.stream
};

// What a page's post function sent: {id, name, args, bytes, stream}. Nothing when it names no call to answer
// (not an object, no whole-number id): it is dropped unheard. A field of the wrong type reads as absent.
std::optional<BridgeCallEnvelope> read_bridge_call(const nlohmann::json& message);

}  // namespace quelo::platform
