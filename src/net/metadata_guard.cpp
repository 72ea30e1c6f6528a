#include "net/metadata_guard.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "net/socket_headers.h"

namespace quelo::net {
namespace {

bool is_blocked_name(std::string_view host) {
  // "metadata.google.internal." names the same host as the listed one; a resolver treats them alike.
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  return std::find(blocked_metadata_hosts.begin(), blocked_metadata_hosts.end(), host) !=
         blocked_metadata_hosts.end();
}

// Tests of the guard build it with a loopback address added to the list, so that a refusal can be shown
// without a packet leaving the machine.
#ifdef QUELO_TEST_BLOCKED_ADDRESS
constexpr std::array<std::string_view, 1> kTestAddresses{QUELO_TEST_BLOCKED_ADDRESS};
#else
constexpr std::array<std::string_view, 0> kTestAddresses{};
#endif

struct AddressList {
  std::vector<std::uint32_t> ipv4;  // host order
  std::vector<in6_addr> ipv6;
};

const AddressList& metadata_address_list() {
  static const AddressList list = [] {
    AddressList parsed;
    auto add = [&parsed](std::string_view text) {
      const std::string address(text);
      in_addr v4{};
      in6_addr v6{};
      if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        parsed.ipv4.push_back(ntohl(v4.s_addr));
      else if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        parsed.ipv6.push_back(v6);
    };
    std::for_each(metadata_addresses.begin(), metadata_addresses.end(), add);
    std::for_each(kTestAddresses.begin(), kTestAddresses.end(), add);
    return parsed;
  }();
  return list;
}

bool is_metadata_ipv4(std::uint32_t candidate) {
  const auto& ipv4 = metadata_address_list().ipv4;
  return std::find(ipv4.begin(), ipv4.end(), candidate) != ipv4.end();
}

std::uint32_t read_be32(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

// The host text as the URL parser serialises it: a dotted IPv4 address or a bracketed IPv6 one, read into a
// socket address; false for a domain.
bool host_address(std::string_view host, sockaddr_storage& storage) {
  storage = {};
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    return inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &v6->sin6_addr) == 1;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  v4->sin_family = AF_INET;
  return inet_pton(AF_INET, std::string(host).c_str(), &v4->sin_addr) == 1;
}

}  // namespace

std::optional<std::string> refuse_target(const Url& url) {
  if (url.scheme != "http" && url.scheme != "https")
    return "Disallowed URL scheme '" + url.scheme + "': only http and https are permitted";
  const std::string host = url.hostname();
  if (is_blocked_name(host)) return std::string(kBlockedMetadataText);
  sockaddr_storage address;
  if (host_address(host, address) && is_metadata_address(reinterpret_cast<const sockaddr*>(&address)))
    return std::string(kBlockedMetadataText);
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
  const auto& ipv6 = metadata_address_list().ipv6;
  if (std::any_of(ipv6.begin(), ipv6.end(),
                  [b](const in6_addr& listed) { return std::memcmp(b, listed.s6_addr, 16) == 0; }))
    return true;
  static constexpr unsigned char kZero[12] = {};
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static constexpr unsigned char kNat64[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  // IPv4-mapped (::ffff:a.b.c.d), IPv4-compatible (::a.b.c.d) and NAT64 (64:ff9b::a.b.c.d) carry the IPv4
  // address in their last four bytes; 6to4 (2002:AABB:CCDD::) right after the prefix.
  bool embeds_last =
      std::memcmp(b, kMapped, 12) == 0 || std::memcmp(b, kZero, 12) == 0 || std::memcmp(b, kNat64, 12) == 0;
  if (embeds_last && is_metadata_ipv4(read_be32(b + 12))) return true;
  return b[0] == 0x20 && b[1] == 0x02 && is_metadata_ipv4(read_be32(b + 2));
}

}  // namespace quelo::net
