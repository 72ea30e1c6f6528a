// Reaches the Win32 window and the WebView2 objects behind a platform::WebWindow, for other Windows backend
// code (the bridge).
#pragma once

#include <WebView2.h>
#include <windows.h>

#include <expected>
#include <functional>
#include <string>

#include "platform/web_window.h"

namespace quelo::platform {

// The main window as WebWindow::create makes it, without its web view (tests look at it under Wine, where no
// WebView2 runtime runs). init_ui() must have run.
std::expected<HWND, std::string> create_main_window(const WebWindowSettings& settings);
// The Win32 window behind `window`.
HWND window_handle_of(WebWindow& window);
// In or out of the always-on-top band without moving, resizing or activating the window.
void set_topmost(HWND window, bool on_top);

// Runs `use` on the UI thread once the web view exists, before it loads its first page.
void when_web_view_ready(WebWindow& window, std::function<void(ICoreWebView2& view)> use);
// The web view, or nothing before it exists. UI thread only.
ICoreWebView2* web_view_of(WebWindow& window);

}  // namespace quelo::platform
