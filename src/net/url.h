// A URL parser following the WHATWG URL Standard, for absolute addresses (no base).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelo::net {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: domain, dotted IPv4, or "[v6]"; "" for an empty host
  std::optional<std::uint16_t> port;
  bool has_opaque_path = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  std::string hostname() const { return host.value_or(""); }
  // The normalised form of the whole address.
  std::string href() const;
};

// On failure, the reason text: "empty host", "invalid port number", "relative URL without a base", …
std::expected<Url, std::string> parse_url(std::string_view input);

}  // namespace quelo::net
