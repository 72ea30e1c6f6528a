/*
 * Turns a page's JSON message into a call envelope. Messages without an integer id are dropped.
 * Ones with an id but no string name and args become a refusal under that id. The two flags hold
 * only when they are present as true booleans.
 */
#include "platform/bridge_call.h"

namespace quelo::platform {

std::optional<BridgeCallEnvelope> read_bridge_call(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return std::nullopt;
  const auto name = message.find("name");
  const auto arguments = message.find("args");
  if (name == message.end() || !name->is_string() || arguments == message.end() || !arguments->is_string()) {
    BridgeCallEnvelope refused;
    refused.id = id->get<std::int64_t>();
    refused.refusal = "Malformed bridge call";
    return refused;
  }
  // A missing key, a false, or a value of another type such as 1 or "true" all read as false.
  const auto flag = [&message](const char* key) {
    const auto found = message.find(key);
    return found != message.end() && found->is_boolean() && found->get<bool>();
  };
  return BridgeCallEnvelope{.id = id->get<std::int64_t>(),
                            .refusal = std::nullopt,
                            .name = name->get<std::string>(),
                            .arguments_json = arguments->get<std::string>(),
                            .bytes_payload = flag("bytes"),
                            .streaming = flag("stream")};
}

}  // namespace quelo::platform
