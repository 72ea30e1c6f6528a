/*
 * Chooses a proxy for each URL from environment variables read once into a ProxySettings. The
 * lowercase variable wins over the uppercase one, and a NO_PROXY match means a direct connection.
 * An https URL uses the https setting, any other scheme the http one, and either falls back to
 * all.
 */
#include "net/proxy_settings.h"

#include <cstdlib>
#include <string_view>

#include "net/socket_headers.h"

namespace quelo::net {
namespace {

std::string first_set(const char* lower, const char* upper) {
  for (const char* name : {lower, upper})
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  return {};
}

// ASCII only, independent of locale.
std::string lowercase(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool ipv4_in_block(const std::string& host, std::string_view entry) {
  auto slash = entry.find('/');
  if (slash == std::string_view::npos) return false;
  in_addr address{}, network{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  if (inet_pton(AF_INET, std::string(entry.substr(0, slash)).c_str(), &network) != 1) return false;
  int bits = std::atoi(std::string(entry.substr(slash + 1)).c_str());
  if (bits < 0 || bits > 32) return false;
  // /0 is special-cased because shifting a 32-bit value by 32 is undefined.
  std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (ntohl(address.s_addr) & mask) == (ntohl(network.s_addr) & mask);
}

// NO_PROXY: "*" for every host, otherwise a list, separated by commas or blanks as other programs on the
// machine read it, of names (matching the name and every name below it, with or without a leading dot; a
// trailing dot names the same host), IP addresses and IPv4 blocks.
bool bypasses_proxy(const Url& url, std::string_view no_proxy) {
  std::string host = url.hostname();
  // Brackets are removed so an IPv6 host compares with entries written either with or without them
  // (see the entry handling below).
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  if (host.size() > 1 && host.back() == '.') host.pop_back();
  while (!no_proxy.empty()) {
    auto end = no_proxy.find_first_of(", \t");
    std::string entry = lowercase(no_proxy.substr(0, end));
    // Every separator character ends an entry, so ", " yields an empty entry, which is skipped.
    no_proxy = end == std::string_view::npos ? std::string_view() : no_proxy.substr(end + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    // The block test runs before the dots are trimmed, since it needs the entry as written.
    if (ipv4_in_block(host, entry)) return true;
    if (entry.back() == '.') entry.pop_back();
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (host == entry) return true;
    // The suffix must start at a dot: example.com matches a.example.com but not badexample.com.
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace

ProxySettings ProxySettings::from_environment() {
  return ProxySettings{first_set("http_proxy", "HTTP_PROXY"), first_set("https_proxy", "HTTPS_PROXY"),
                       first_set("all_proxy", "ALL_PROXY"), first_set("no_proxy", "NO_PROXY")};
}

std::string ProxySettings::proxy_for(const Url& url) const {
  if (bypasses_proxy(url, no_proxy)) return {};
  const std::string& specific = url.scheme == "https" ? https : http;
  return specific.empty() ? all : specific;
}

}  // namespace quelo::net
