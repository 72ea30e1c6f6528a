// The page end of the bridge on WebView2: the script that gives the host's page its post function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelo::platform {

// The names of the web messages between the page and the host.
inline constexpr std::string_view kBridgeCallMessage = "quelo.bridge.call";    // page to host: a call
inline constexpr std::string_view kBridgeReplyMessage = "quelo.bridge.reply";  // host to page: settlement
inline constexpr std::string_view kBridgePieceMessage = "quelo.bridge.piece";  // host to page: a piece
inline constexpr std::string_view kBridgePieceTakenMessage = "quelo.bridge.taken";  // page to host: piece had

// Runs `scripts` (function expressions taking the post function) in the top frame of `origin` only.
std::string bridge_page_script(const std::string& origin, const std::vector<std::string>& scripts);

}  // namespace quelo::platform
