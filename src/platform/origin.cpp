/*
 * Reduces an address to its origin in one pass. The scheme is checked and lowered, and the
 * authority is cut out after the two slashes. User info is dropped and host and port are split.
 * The host is checked, and the port is normalised and left out when it is the scheme's default.
 * Any failing step gives "".
 */
#include "platform/origin.h"

#include <array>
#include <charconv>
#include <utility>

namespace quelo::platform {
namespace {

// Only the schemes listed here count as special, which lets them use a backslash in place of a
// slash.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kDefaultPorts{
    {{"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}}};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return alpha || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

bool is_special(std::string_view scheme) {
  for (const auto& [name, port] : kDefaultPorts)
    if (name == scheme) return true;
  return false;
}

// A host as an engine serialises it: a name of letters, digits and the few marks names use, or a bracketed
// IPv6 address.
bool is_ascii_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // A bracketed host needs at least one character inside the brackets. Its hex digits must be
    // lower case, which holds because origin_of lowers the host first.
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2))
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.')) return false;
    return true;
  }
  for (char c : host)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_')) return false;
  return true;
}

}  // namespace

std::string origin_of(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i], i == 0)) return {};
    scheme += lower(url[i]);
  }
  const bool special = is_special(scheme);
  std::string_view rest = url.substr(colon + 1);
  const auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1])) return {};
  rest.remove_prefix(2);
  // The authority ends at the first path, query or fragment mark. The last '@' starts the host, so
  // user and password are dropped even when they contain '@'.
  std::string_view authority = rest.substr(0, rest.find_first_of(special ? "/?#\\" : "/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t port_colon = authority.rfind(':');
  // A colon splits off the port only when it comes after any closing bracket. So "[::1]" keeps its
  // colons, while "[::1]:8080" splits into "[::1]" and "8080".
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  std::string lower_host;
  for (char c : host) lower_host += lower(c);
  if (!is_ascii_host(lower_host)) return {};

  std::string origin = scheme + "://" + lower_host;
  if (port.empty()) return origin;
  unsigned number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (error != std::errc() || end != port.data() + port.size() || number > 65535) return {};
  const std::string port_text = std::to_string(number);
  for (const auto& [name, default_port] : kDefaultPorts)
    if (name == scheme && default_port == port_text) return origin;
  return origin + ":" + port_text;
}

}  // namespace quelo::platform
