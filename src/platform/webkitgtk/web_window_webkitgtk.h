// Reaches the GTK and WebKit objects behind a platform::WebWindow, for other Linux backend code (the bridge).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/web_window.h"

namespace quelo::platform {

WebKitWebView* webkit_view_of(WebWindow& window);
WebKitUserContentManager* user_content_manager_of(WebWindow& window);

}  // namespace quelo::platform
