// The relay's guards: only http and https, and never a cloud instance-metadata service.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "net/url.h"

struct sockaddr;

namespace quelo::net {

// Build setting: the hosts of cloud instance-metadata services, as the URL parser serialises them.
inline constexpr std::array<std::string_view, 2> blocked_metadata_hosts{"169.254.169.254",
                                                                        "metadata.google.internal"};

// The addresses of instance-metadata services: the one behind the first blocked host and the other
// well-known ones (AWS's container credentials, Alibaba Cloud, AWS over IPv6). The one list both checks read:
// the address the page names and every address a connection is opened to.
inline constexpr std::array<std::string_view, 4> metadata_addresses{
    blocked_metadata_hosts[0], "169.254.170.2", "100.100.100.200", "fd00:ec2::254"};

inline constexpr std::string_view kBlockedMetadataText = "Blocked: cloud metadata endpoints are not allowed";

// The refusal text for an address the relay must not send to (or follow a redirect to), or nothing. A host
// that is one of the metadata addresses, in any notation the URL parser reads or inside any IPv6 address that
// carries it, is refused here, before any connection, so also when a proxy would carry the call.
std::optional<std::string> refuse_target(const Url& url);

// True for the address of an instance-metadata service, and for any IPv6 address that carries an IPv4 one
// (mapped, compatible, NAT64, 6to4).
bool is_metadata_address(const sockaddr* address);

}  // namespace quelo::net
