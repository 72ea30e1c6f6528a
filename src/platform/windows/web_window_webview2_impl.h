// Inside the Windows backend's window: what the window (web_window_webview2.cpp) and its web view
// (web_view_webview2.cpp) share.
#pragma once

#include <WebView2.h>
#include <windows.h>
#include <wrl/client.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/top_frame.h"
#include "platform/window_rules.h"
#include "platform/windows/web_window_webview2.h"
#include "platform/windows/webview2_loader.h"

namespace quelo::platform {

struct LocalSource {
  std::string origin;  // "http://quelo.localhost"
  LocalResponder responder;
};

struct WebWindow::Impl {
  HWND window = nullptr;
  DWORD ui_thread = 0;
  std::wstring profile_dir;
  WindowRules rules;
  TopFrame top_frame{rules};
  Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment;
  Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller;
  Microsoft::WRL::ComPtr<ICoreWebView2> view;
  std::vector<LocalSource> local_sources;
  std::vector<std::wstring> scripts;
  std::vector<std::function<void(ICoreWebView2&)>> on_ready;
  std::optional<std::wstring> pending_url;
  std::function<void(const std::string&)> title_observer;
};

// Stops the UI loop with the first failure after the window exists (the web view could not be started).
void stop_ui_loop(std::string reason);
std::string hresult_text(HRESULT result);

// Starts the web view in the window: the runtime's environment, then the controller, its settings and
// handlers, the page scripts, and last the page. Fails only when the start cannot even be asked for.
HRESULT start_web_view(WebWindow::Impl& impl, const WebView2Loader& loader);

}  // namespace quelo::platform
