/*
 * Starts the UI toolkit and resolves the profile folder; only the first start on that profile
 * opens a window, and later starts return success at once. The window takes its settings from the
 * main window's config. Its local scheme serves assets from memory with each response's policy
 * header. The bridge is attached, the caller's hook runs, and only then is the page loaded and the
 * UI loop entered.
 */
#include "host/app/host.h"

#include "host/app/profile_location.h"
#include "host/bridge/bridge.h"
#include "host/page/asset_server.h"
#include "platform/debug_note.h"
#include "platform/origin.h"
#include "platform/single_instance.h"
#include "platform/web_window.h"

namespace quelo::host {
namespace {

// The icon is fixed at 16 × 16 because the span holds exactly 1024 bytes (16 × 16 × 4 RGBA).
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

}  // namespace

std::expected<void, std::string> run_host(const AppContext& context, const BeforeLoad& before_load) {
  if (auto ready = platform::init_ui(); !ready) return std::unexpected(ready.error());
  auto profile = profile_folder(context.identity.identifier);
  if (!profile) return std::unexpected(profile.error());
  // A second start on the profile shows the running window and ends with success.
  const platform::InstanceStart instance = platform::claim_profile(*profile);
  if (instance.another_runs) return {};
  auto window = platform::WebWindow::create(window_settings(context, *profile));
  if (!window) return std::unexpected(window.error());

  // context.page is set by build_app_context to the page it was given.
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
        // Only responses that carry a policy get the header; the others go out with no extra
        // headers.
        if (served->content_security_policy) {
          response.headers.emplace_back("Content-Security-Policy", *served->content_security_policy);
        }
        return response;
      });

  if (auto attached = attach_bridge(**window, context); !attached) return std::unexpected(attached.error());
  // Runs after the bridge, so a hook sees the window already wired, and before the load, so it
  // sees the page from its first script.
  if (before_load) before_load(**window);

  // A development URL replaces the local origin entirely; otherwise index.html maps to the
  // origin's root (local_origin(kLocalScheme) + "/"), and any other page is appended after the
  // slash.
  const std::string url = context.build.dev_server_url.value_or(
      platform::local_origin(kLocalScheme) + "/" +
      (context.main_window().page == "index.html" ? "" : context.main_window().page));
  // Later starts are answered only once the window exists, and top-frame navigation is confined to
  // the URL's origin before anything loads.
  if (instance.claim) instance.claim->answer_later_starts(**window);
  (*window)->confine_top_frame_to(platform::origin_of(url));
  (*window)->load(url);
  return platform::run_ui_loop();
}

}  // namespace quelo::host
