// Gives the host's page its hostBridge and the link interceptor, and answers their calls.
#pragma once

namespace quelo::platform {
class WebWindow;
}

namespace quelo::host {

struct AppContext;

// Called once, after the window exists and before it loads the page. What it sets up lives until the process
// ends, as the window does.
void attach_bridge(platform::WebWindow& window, const AppContext& context);

}  // namespace quelo::host
