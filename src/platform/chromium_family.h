// What every Chromium-family engine (WebView2 on Windows, a Chromium-family browser on Linux) is started
// with.
#pragma once

#include <string_view>

namespace quelo::platform {

// Avatar widgets start the avatar's voice on their own, before any click in the window: media plays unmuted
// without a user gesture. Which frames may use the microphone stays with the window's rules.
inline constexpr std::string_view kAutoplayWithoutGesture = "--autoplay-policy=no-user-gesture-required";

}  // namespace quelo::platform
