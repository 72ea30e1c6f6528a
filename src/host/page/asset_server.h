// Answers requests of the host's own origin from the embedded page.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/page/content_policy.h"
#include "host/page/embedded_page.h"

namespace quelo::host {

// The asset path a request path names before the lookup's fallbacks: one trailing "/" dropped,
// percent-decoded (invalid UTF-8 becomes U+FFFD), empty → "index.html", otherwise one leading "/" dropped.
std::string asset_path_of(std::string_view request_path);

struct ServedAsset {
  std::string key;  // the table key that answered ("/index.html")
  std::string body;
  std::string mime_type;
  std::optional<std::string> content_security_policy;  // HTML only
};

using DebugNote = std::function<void(std::string_view)>;

struct AssetServer {
  const EmbeddedPage& page;
  std::string_view configured_policy;
  DebugNote note = [](std::string_view) {};
  NonceSource next_nonce = random_nonce;

  // Fails with a text naming the path when no asset answers.
  std::expected<ServedAsset, std::string> serve(std::string_view request_path) const;
};

}  // namespace quelo::host
