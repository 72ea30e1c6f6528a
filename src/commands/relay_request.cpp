/*
 * Does the relay's work before anything is sent, and builds its error texts. guarded_request
 * parses the address and asks the metadata guard first. Only then does it build a request that
 * keeps the guard on for later hops. The two text helpers turn a transport failure, or an answer
 * outside 2xx, into the call's error string.
 */
#include "commands/relay_request.h"

#include "net/metadata_guard.h"

namespace quelo::commands {

std::expected<net::HttpRequest, std::string> guarded_request(std::string_view url, net::HeaderList headers,
                                                             std::string body, net::ProxySettings proxies) {
  auto parsed = net::parse_url(url);
  if (!parsed) return std::unexpected("Invalid URL: " + parsed.error());
  // A refusal is returned word for word, with no prefix.
  if (auto refusal = net::refuse_target(*parsed)) return std::unexpected(*refusal);
  // guard_metadata is set so that redirects and direct connections are checked as well.
  return net::HttpRequest{.url = std::move(*parsed),
                          .headers = std::move(headers),
                          .body = std::move(body),
                          .guard_metadata = true,
                          .proxies = std::move(proxies)};
}

std::string relay_failure_text(const net::HttpFailure& failure) {
  return failure.refused ? failure.text : "Request failed: " + failure.text;
}

std::string status_failure_text(const net::HttpResponse& response) {
  // For example, status 404 with body "nope" gives "HTTP 404: nope".
  return "HTTP " + std::to_string(response.status) + ": " + response.text;
}

}  // namespace quelo::commands
