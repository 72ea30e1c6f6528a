// Everything the host is built from, fixed when the program is built and read-only once constructed.
#pragma once

#include <array>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/page/embedded_page.h"

namespace quelo::host {

struct PackageIdentity {
  std::string identifier;  // also the name of the web view's profile folder
};

struct WindowConfig {
  std::string page;  // asset path the window opens
  std::string title;
  int width = 800;
  int height = 600;
  bool always_on_top = false;
  bool dark_theme = false;
  bool resizable = true;
};

struct BuildSettings {
  std::optional<std::string> dev_server_url;  // set in development builds only
  std::string avatar_page_origin;
};

struct SecuritySettings {
  std::string content_security_policy;
  bool inject_bridge = true;
};

struct AppContext {
  PackageIdentity identity;
  std::vector<WindowConfig> windows;  // exactly one: "main"
  BuildSettings build;
  SecuritySettings security;
  nlohmann::json plugins;  // {"link-opener": {"open": true}}
  const EmbeddedPage* page = nullptr;
  std::span<const unsigned char, 1024> window_icon_rgba;  // 16 × 16

  const WindowConfig& main_window() const { return windows.front(); }
};

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self' 'unsafe-inline'; script-src 'self'; style-src 'self' "
    "'unsafe-inline'; "
    "connect-src 'self' http: https: ws: wss:; img-src 'self' data: https:; media-src 'self' blob: https:; "
    "worker-src 'self' blob:; font-src 'self' data:; frame-src 'self' https: http:";

// Builds the context around `page` (the release build passes release_page()).
std::expected<AppContext, std::string> build_app_context(const EmbeddedPage& page);

}  // namespace quelo::host
