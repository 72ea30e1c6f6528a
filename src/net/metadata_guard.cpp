#include "net/metadata_guard.h"

#include <algorithm>
#include <cstring>

#include "net/socket_headers.h"

namespace quelo::net {
namespace {

bool is_blocked_host(std::string_view host) {
  // "metadata.google.internal." names the same host as the listed one; a resolver treats them alike.
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  return std::find(blocked_metadata_hosts.begin(), blocked_metadata_hosts.end(), host) != blocked_metadata_hosts.end();
}

// Metadata services reached by address whatever name led there. Tests of the guard build it with a loopback
// alias in this list, so that a refusal at connect time can be shown without a packet leaving the machine.
constexpr std::array kMetadataIpv4{
    blocked_metadata_hosts[0],
    std::string_view("169.254.170.2"),
    std::string_view("100.100.100.200"),
#ifdef QUELO_TEST_BLOCKED_ADDRESS
    std::string_view(QUELO_TEST_BLOCKED_ADDRESS),
#endif
};
constexpr const char* kMetadataIpv6 = "fd00:ec2::254";

bool is_metadata_ipv4(std::uint32_t candidate) {
  return std::any_of(kMetadataIpv4.begin(), kMetadataIpv4.end(), [candidate](std::string_view text) {
    in_addr address{};
    inet_pton(AF_INET, std::string(text).c_str(), &address);
    return ntohl(address.s_addr) == candidate;
  });
}

std::uint32_t read_be32(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

}  // namespace

std::optional<std::string> refuse_target(const Url& url) {
  if (url.scheme != "http" && url.scheme != "https")
    return "Disallowed URL scheme '" + url.scheme + "': only http and https are permitted";
  if (is_blocked_host(url.hostname())) return std::string(kBlockedMetadataText);
  return std::nullopt;
}

bool is_metadata_address(const sockaddr* address) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return is_metadata_ipv4(ntohl(v4->sin_addr.s_addr));
  }
  if (address->sa_family != AF_INET6) return false;
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
  const unsigned char* b = v6->sin6_addr.s6_addr;
  in6_addr metadata_v6{};
  inet_pton(AF_INET6, kMetadataIpv6, &metadata_v6);
  if (std::memcmp(b, metadata_v6.s6_addr, 16) == 0) return true;
  static constexpr unsigned char kZero[12] = {};
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static constexpr unsigned char kNat64[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  // IPv4-mapped (::ffff:a.b.c.d), IPv4-compatible (::a.b.c.d) and NAT64 (64:ff9b::a.b.c.d) carry the IPv4 address
  // in their last four bytes; 6to4 (2002:AABB:CCDD::) right after the prefix.
  bool embeds_last = std::memcmp(b, kMapped, 12) == 0 || std::memcmp(b, kZero, 12) == 0 ||
                     std::memcmp(b, kNat64, 12) == 0;
  if (embeds_last && is_metadata_ipv4(read_be32(b + 12))) return true;
  return b[0] == 0x20 && b[1] == 0x02 && is_metadata_ipv4(read_be32(b + 2));
}

}  // namespace quelo::net
