// One non-streaming chat completion against the agent gateway, with the single user message. It sends as the
// relay does, behind the same metadata guard; its other failures keep their own "Failed to reach OpenClaw"
// texts.
#include "commands/commands.h"
#include "net/metadata_guard.h"

namespace quelo::commands {
namespace {

std::string request_body(const std::string& message) {
  // nlohmann's objects keep their members in name order, which is exactly the order the gateway gets:
  // messages, model, user; and content before role.
  nlohmann::json body = {
      {"messages", nlohmann::json::array({{{"content", message}, {"role", "user"}}})},
      {"model", "openclaw:main"},
      {"user", "quelo"},
  };
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string reply_text(const nlohmann::json& reply) {
  if (!reply.is_object()) return "No response";
  auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return "No response";
  const auto& first = (*choices)[0];
  if (!first.is_object()) return "No response";
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return "No response";
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return "No response";
  return content->get<std::string>();
}

}  // namespace

void chat_with_openclaw(net::NetworkRuntime& runtime, std::string openclaw_url, std::string token,
                        std::string message, Completion done) {
  runtime.post([&runtime, address = std::move(openclaw_url) + "/v1/chat/completions",
                token = std::move(token), message = std::move(message), done = std::move(done),
                proxies = net::ProxySettings::from_environment()]() mutable {
    auto url = net::parse_url(address);
    if (!url) return done(std::unexpected(std::string("Failed to reach OpenClaw: builder error")));
    if ((url->scheme != "http" && url->scheme != "https") || url->hostname().empty())
      return done(std::unexpected("Failed to reach OpenClaw: builder error for url (" + url->href() + ")"));
    if (auto refusal = net::refuse_target(*url)) return done(std::unexpected(std::move(*refusal)));

    net::HttpRequest request{.url = std::move(*url),
                             .headers = {{"Authorization", "Bearer " + token},
                                         {"Content-Type", "application/json"},
                                         {"x-openclaw-agent-id", "main"}},
                             .body = request_body(message),
                             .guard_metadata = true,
                             .proxies = std::move(proxies)};
    runtime.send(std::move(request), [done = std::move(done)](net::HttpOutcome outcome) {
      if (!outcome) {
        // A metadata refusal reads as it does for every command that sends.
        if (outcome.error().refused && outcome.error().text == net::kBlockedMetadataText)
          return done(std::unexpected(std::move(outcome.error().text)));
        return done(std::unexpected("Failed to reach OpenClaw: " + outcome.error().text));
      }
      if (outcome->status < 200 || outcome->status > 299)
        return done(
            std::unexpected("OpenClaw returned " + std::to_string(outcome->status) + ": " + outcome->text));
      auto reply = net::parse_json_value(outcome->text);
      if (!reply) return done(std::unexpected("Failed to parse response: " + reply.error()));
      done(reply_text(*reply));
    });
  });
}

}  // namespace quelo::commands
