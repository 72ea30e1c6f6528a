// origin_of for the Windows backend: WebView2 hands over addresses it has already normalised (lower-case
// scheme and host), so splitting them is enough.
#include <string>

#include "platform/bridge_channel.h"

namespace quelo::platform {
namespace {

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string origin_of(std::string_view url) {
  const std::size_t colon = url.find(':');
  // Addresses with an empty scheme, or without "//" after the colon (such as "about:blank"), have
  // no origin and give "".
  if (colon == std::string_view::npos || colon == 0 || url.substr(colon + 1, 2) != "//") return {};
  const std::string scheme = lowercase(url.substr(0, colon));
  std::string_view authority = url.substr(colon + 3);
  // The authority ends at the first slash, question mark, hash or backslash.
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t port_colon = authority.rfind(':');
  // A colon counts as the port separator only when it comes after any closing bracket, so "[::1]"
  // keeps its IPv6 colons and "[::1]:8080" splits into "[::1]" and "8080".
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (host.empty()) return {};
  const bool default_port =
      port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  std::string origin = scheme;
  origin.append("://").append(lowercase(host));
  if (!default_port) origin.append(":").append(port);
  return origin;
}

}  // namespace quelo::platform
