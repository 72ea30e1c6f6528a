// One HTTP request as both commands send it, built with the shared client profile.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/json_reader.h"
#include "net/piece_stream.h"
#include "net/proxy_settings.h"
#include "net/url.h"

namespace quelo::net {

struct HttpRequest {
  Url url;
  HeaderList headers;  // appended in this order
  std::string body;
  // The relay's guards: every redirect target and every address connected to directly is checked as well.
  bool guard_metadata = false;
  ProxySettings proxies;
  bool post = true;  // false: GET without a body
  // When set, the body of a 2xx answer goes here piece by piece as it arrives, instead of into the response.
  std::shared_ptr<PieceStream> pieces = nullptr;
  // When set, the whole exchange, redirects included, fails once this passes.
  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
};

struct HttpResponse {
  long status = 0;
  std::string text;          // the whole body, decoded; empty when it went out in pieces
  std::string content_type;  // the Content-Type header's value, "" without one
};

// Why no response arrived, for callers that tell these apart.
enum class FailureCause { other, connection_refused, not_http };

struct HttpFailure {
  // Either the client's description ("error sending request for url (…)", "nothing received for 660 s for url
  // (…)"), or, when refused is set, a guard's refusal that is the call's whole error text.
  std::string text;
  bool refused = false;
  FailureCause cause = FailureCause::other;
};

using HttpOutcome = std::expected<HttpResponse, HttpFailure>;
using HttpCompletion = std::function<void(HttpOutcome)>;

bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

}  // namespace quelo::net
