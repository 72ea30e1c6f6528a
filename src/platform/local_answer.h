// The answer to a request for the app's own origin, with every header it carries, the same on every engine:
// an engine only hands it over in its own form.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/web_window.h"

namespace quelo::platform {

struct LocalAnswer {
  int status = 200;
  std::string reason;  // "OK", "Not Found"
  std::string body;
  std::string mime_type;
  // Every header of the answer, Content-Type first.
  std::vector<std::pair<std::string, std::string>> headers;
};

// Asks the responder for `path` and completes what it gives (or its refusal, as a 404) with the headers every
// answer carries: its type, a content policy that no other page may frame it under, the permissions policy,
// no type sniffing and no caching.
LocalAnswer answer_local_request(const LocalResponder& responder, std::string_view path,
                                 std::string_view microphone_origin);

// The Permissions-Policy of the app's documents: the microphone for the avatar's frame alone, autoplay for
// the page and that frame, and nothing else a frame could ask for.
std::string permissions_policy(std::string_view microphone_origin);

// The headers as one text, "Name: value" lines joined by CRLF, as WebView2 takes them.
std::string header_block(const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace quelo::platform
