#include "relay_request.h"

#include "metadata_guard.h"

namespace quelo::commands {

std::expected<HttpRequest, std::string> guarded_request(std::string_view url, HeaderList headers,
                                                        std::string body, ProxySettings proxies) {
  auto parsed = parse_url(url);
  if (!parsed) return std::unexpected("Invalid URL: " + parsed.error());
  if (auto refusal = refuse_target(*parsed)) return std::unexpected(*refusal);
  return HttpRequest{.url = std::move(*parsed),
                     .headers = std::move(headers),
                     .body = std::move(body),
                     .guard_metadata = true,
                     .proxies = std::move(proxies)};
}

std::string relay_failure_text(const HttpFailure& failure) {
  return failure.refused ? failure.text : "Request failed: " + failure.text;
}

std::string status_failure_text(const HttpResponse& response) {
  return "HTTP " + std::to_string(response.status) + ": " + response.text;
}

}  // namespace quelo::commands
