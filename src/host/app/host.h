// Assembles the host from the application context: the window with its web view, the page served from memory
// under its policy, the bridge; then runs the UI loop.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "host/app/app_context.h"

namespace quelo::platform {
class WebWindow;
}

namespace quelo::host {

// The name of the page's own origin; platform::local_origin gives the origin the web view serves it under.
inline constexpr std::string_view kLocalScheme = "quelo";

// Lets a caller add to the window after the bridge and before the page loads (test builds observe the page).
using BeforeLoad = std::function<void(platform::WebWindow&)>;

// Returns only when something fails, or at once with success when another start runs on the same profile (its
// window was asked to come to the front); closing the window ends the process with status 0.
std::expected<void, std::string> run_host(const AppContext& context, const BeforeLoad& before_load = {});

}  // namespace quelo::host
