// WebView2Loader.dll, shipped beside the program, finds the installed WebView2 runtime and starts it.
#pragma once

#include <WebView2.h>

#include <expected>
#include <string>

namespace quelo::platform {

struct WebView2Loader {
  decltype(&CreateCoreWebView2EnvironmentWithOptions) create_environment = nullptr;
  decltype(&GetAvailableCoreWebView2BrowserVersionString) runtime_version = nullptr;
};

// Fails with the text the program stops with: the loader is missing, or no runtime is installed.
std::expected<WebView2Loader, std::string> load_webview2();

}  // namespace quelo::platform
