// The web view's content processes run the third-party avatar widget; where the machine allows it, they run
// in bubblewrap namespaces of their own.
#pragma once

#include <webkit2/webkit2.h>

namespace quelo::platform {

// Turns the sandbox on when bubblewrap can start here; otherwise says once on the error stream why the
// content processes run without it. Call before the context starts its first web process.
void enable_web_process_sandbox(WebKitWebContext* context);

}  // namespace quelo::platform
