// The desktop's default handler for an address: browser, mail program, telephony.
#pragma once

#include <expected>
#include <string>

namespace quelo::platform {

// Hands the address over and returns once the desktop has accepted it; never waits for the application.
std::expected<void, std::string> open_with_default_handler(const std::string& address);

}  // namespace quelo::platform
