// The relay's steps before anything is sent, and its failure texts: shared by every command that sends to an
// address the page names (http_post, http_stream, gateway_check).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace quelo::commands {

// Parses the address and applies the relay's guards: "Invalid URL: {reason}", the scheme refusal or the
// metadata refusal; otherwise a POST of `body` with the relay's guards on every hop.
std::expected<net::HttpRequest, std::string> guarded_request(std::string_view url, net::HeaderList headers,
                                                             std::string body, net::ProxySettings proxies);

// "Request failed: {error}", or a guard's refusal as it stands. {error} is the client's description of what
// went wrong, with the address: "error sending request for url (…)", or one of the transfer's limits (see
// net/transfer_limits.h): "no connection within 30 s for url (…)", "nothing received for 660 s for url (…)",
// "response body over 4 MiB for url (…)".
std::string relay_failure_text(const net::HttpFailure& failure);

// "HTTP {status}: {body}" for an answer outside 2xx.
std::string status_failure_text(const net::HttpResponse& response);

inline bool is_success_status(long status) { return status >= 200 && status <= 299; }

}  // namespace quelo::commands
