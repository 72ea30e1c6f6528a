// The Content-Security-Policy of each served HTML page: the configured policy plus the page's script hashes
// and a fresh nonce for every style nonce placeholder.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quelo::host {

struct PolicedPage {
  std::string text;    // the page with every placeholder replaced by its nonce
  std::string header;  // the Content-Security-Policy header value
};

using NonceSource = std::function<std::uint64_t()>;

// A fresh random unsigned 64-bit number per call.
std::uint64_t random_nonce();

PolicedPage apply_content_policy(std::string_view configured_policy, std::string page_text,
                                 std::span<const std::string_view> script_hashes,
                                 const NonceSource& next_nonce = random_nonce);

}  // namespace quelo::host
