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

inline constexpr std::string_view kBlockedMetadataText = "Blocked: cloud metadata endpoints are not allowed";

// The refusal text for an address the relay must not send to (or follow a redirect to), or nothing.
std::optional<std::string> refuse_target(const Url& url);

// True for the address of an instance-metadata service: the one behind the first blocked host, the other
// well-known ones (AWS over IPv6 and its container credentials, Alibaba Cloud), and each IPv4 one embedded in
// an IPv6 address.
bool is_metadata_address(const sockaddr* address);

}  // namespace quelo::net
