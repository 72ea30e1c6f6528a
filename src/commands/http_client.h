// One HTTP request as both commands send it, built with the shared client profile.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "json_reader.h"
#include "proxy_settings.h"
#include "url.h"

namespace quelo::commands {

struct HttpRequest {
  Url url;
  HeaderList headers;  // appended in this order
  std::string body;
  // The relay's guards: every redirect target and every address connected to directly is checked as well.
  bool guard_metadata = false;
  ProxySettings proxies;
};

struct HttpResponse {
  long status = 0;
  std::string text;  // the whole body, decoded
};

struct HttpFailure {
  // Either the client's description ("error sending request for url (…)"), or, when refused is set, a guard's
  // refusal that is the call's whole error text.
  std::string text;
  bool refused = false;
};

using HttpOutcome = std::expected<HttpResponse, HttpFailure>;
using HttpCompletion = std::function<void(HttpOutcome)>;

bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

}  // namespace quelo::commands
