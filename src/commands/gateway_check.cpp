// What answers at the gateway's address: an HTTP server (and which models it lists), nothing, or something
// else.
#include <chrono>

#include "commands/commands.h"
#include "commands/relay_request.h"

namespace quelo::commands {
namespace {

using Report = nlohmann::ordered_json;

constexpr auto kCheckLimit = std::chrono::seconds(10);

// The string ids in the body's `data` array; nothing for any other shape.
Report model_ids(const std::string& body) {
  Report ids = Report::array();
  auto reply = net::parse_json_value(body);
  if (!reply || !reply->is_object()) return ids;
  auto data = reply->find("data");
  if (data == reply->end() || !data->is_array()) return ids;
  for (const auto& model : *data) {
    if (!model.is_object()) continue;
    auto id = model.find("id");
    if (id != model.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

std::string report_text(const Report& report) {
  return report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string failure_report(const net::HttpFailure& failure) {
  const char* kind = failure.cause == net::FailureCause::connection_refused ? "refused"
                     : failure.cause == net::FailureCause::not_http         ? "not_http"
                                                                            : "unreachable";
  return report_text(Report{{"kind", kind}, {"error", relay_failure_text(failure)}});
}

}  // namespace

void gateway_check(net::NetworkRuntime& runtime, std::string openclaw_url, std::string token,
                   Completion done) {
  if (openclaw_url.ends_with('/')) openclaw_url.pop_back();
  runtime.post([&runtime, address = std::move(openclaw_url) + "/v1/models", token = std::move(token),
                done = std::move(done), proxies = net::ProxySettings::from_environment(),
                deadline = std::chrono::steady_clock::now() + kCheckLimit]() mutable {
    auto request = guarded_request(address, {{"Authorization", "Bearer " + token}}, {}, std::move(proxies));
    if (!request) return done(std::unexpected(std::move(request.error())));
    request->post = false;
    request->deadline = deadline;
    runtime.send(std::move(*request), [done = std::move(done)](net::HttpOutcome outcome) {
      if (!outcome) {
        // A guard's refusal fails the call, as it does for the relay; any other failure is the check's
        // answer.
        if (outcome.error().refused) return done(std::unexpected(outcome.error().text));
        return done(failure_report(outcome.error()));
      }
      Report models = is_success_status(outcome->status) ? model_ids(outcome->text) : Report::array();
      done(report_text(Report{{"kind", "http"}, {"status", outcome->status}, {"models", std::move(models)}}));
    });
  });
}

}  // namespace quelo::commands
