#include "host/app/host.h"

#include "host/app/profile_location.h"
#include "host/bridge/bridge.h"
#include "host/page/asset_server.h"
#include "platform/debug_note.h"
#include "platform/web_window.h"

namespace quelo::host {
namespace {

platform::WebWindowSettings window_settings(const AppContext& context, std::filesystem::path profile) {
  const WindowConfig& main = context.main_window();
  return {.title = main.title,
          .width = main.width,
          .height = main.height,
          .always_on_top = main.always_on_top,
          .prefer_dark_theme = main.dark_theme,
          .resizable = main.resizable,
          .icon = platform::WindowIcon{.rgba = context.window_icon_rgba, .width = 16, .height = 16},
          .profile_dir = std::move(profile),
          .microphone_origin = context.build.avatar_page_origin};
}

// The origin part of an address such as "http://localhost:1420/".
std::string origin_of_url(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t path = url.find('/', scheme_end + 3);
  return std::string(url.substr(0, path));
}

}  // namespace

std::expected<void, std::string> run_host(const AppContext& context, const BeforeLoad& before_load) {
  if (auto ready = platform::init_ui(); !ready) return std::unexpected(ready.error());
  auto profile = profile_folder(context.identity.identifier);
  if (!profile) return std::unexpected(profile.error());
  auto window = platform::WebWindow::create(window_settings(context, *profile));
  if (!window) return std::unexpected(window.error());

  AssetServer assets{.page = *context.page,
                     .configured_policy = context.security.content_security_policy,
                     .note = platform::debug_note};
  (*window)->serve_local_scheme(
      std::string(kLocalScheme),
      [assets](std::string_view path) -> std::expected<platform::LocalResponse, std::string> {
        auto served = assets.serve(path);
        if (!served) return std::unexpected(served.error());
        platform::LocalResponse response{
            .body = std::move(served->body), .mime_type = served->mime_type, .headers = {}};
        if (served->content_security_policy) {
          response.headers.emplace_back("Content-Security-Policy", *served->content_security_policy);
        }
        return response;
      });

  if (auto attached = attach_bridge(**window, context); !attached) return std::unexpected(attached.error());
  if (before_load) before_load(**window);

  const std::string url = context.build.dev_server_url.value_or(
      platform::local_origin(kLocalScheme) + "/" +
      (context.main_window().page == "index.html" ? "" : context.main_window().page));
  (*window)->confine_top_frame_to(origin_of_url(url));
  (*window)->load(url);
  return platform::run_ui_loop();
}

}  // namespace quelo::host
