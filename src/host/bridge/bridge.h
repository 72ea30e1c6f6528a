// Gives the host's page its hostBridge and the link interceptor, and answers their calls.
#pragma once

#include <expected>
#include <string>

namespace quelo::platform {
class WebWindow;
}

namespace quelo::host {

struct AppContext;

// Called once, after the window exists and before it loads the page. What it sets up lives until the process
// ends, as the window does. Fails when the bridge cannot be given to the page.
std::expected<void, std::string> attach_bridge(platform::WebWindow& window, const AppContext& context);

}  // namespace quelo::host
