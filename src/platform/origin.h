// The origin of an address, as every part of the host compares them: the bridge's sender checks, the top
// frame's confinement, the microphone grant, the web-process module.
#pragma once

#include <string>
#include <string_view>

namespace quelo::platform {

// "scheme://host[:port]" of an address with an authority: scheme and host in lower case, user and password
// dropped, the port only when it is not the scheme's default (http and ws 80, https and wss 443, ftp 21).
// "" when the address has no such origin (about:blank, data:, file:, blob:, a missing or malformed host or
// port), so that an empty origin never equals a configured one. The engines hand over hosts in their ASCII
// form (Punycode for international names); a host with other bytes is not one an engine produced and has
// no origin here.
std::string origin_of(std::string_view url);

}  // namespace quelo::platform
