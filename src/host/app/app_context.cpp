/*
 * Builds the fixed AppContext around an embedded page: one always-on-top, dark, 360 × 640 main
 * window opening index.html, the content security policy, the link-opener plugin switched on, the
 * window icon and the widget origin. The page's own avatar origin wins over
 * QUELO_AVATAR_PAGE_ORIGIN, which the build must define or compiling stops, and a development
 * build also sets a dev-server address.
 */
#include "host/app/app_context.h"

#if __has_include("host/window_icon.h")
#include "host/app/window_icon.h"
#else
namespace quelo::host {
// Without the generated header, the icon array is only declared here; window_icon_fallback.cpp can
// supply its definition at link time.
extern const std::array<unsigned char, 1024> kWindowIconRgba;
}
#endif

#ifndef QUELO_AVATAR_PAGE_ORIGIN
#error "the build defines QUELO_AVATAR_PAGE_ORIGIN"
#endif

namespace quelo::host {

std::expected<AppContext, std::string> build_app_context(const EmbeddedPage& page) {
  // A page with no assets fails here, before any context is built.
  if (page.assets.empty()) return std::unexpected("the embedded page holds no assets");

  AppContext context{
      .identity = {.identifier = "com.morvelan.quelo"},
      .windows = {WindowConfig{.page = "index.html",
                               .title = "",
                               .width = 360,
                               .height = 640,
                               .always_on_top = true,
                               .dark_theme = true}},
      // The page names the widget's origin it was built for (a test build points it at the stand-in service).
      .build = {.dev_server_url = std::nullopt,
                .avatar_page_origin = page.avatar_page_origin.empty() ? std::string(QUELO_AVATAR_PAGE_ORIGIN)
                                                                      : std::string(page.avatar_page_origin)},
      .security = {.content_security_policy = std::string(kContentSecurityPolicy)},
      .plugins = {{"link-opener", {{"open", true}}}},
      .page = &page,
      .window_icon_rgba = kWindowIconRgba,
  };
#ifdef QUELO_DEV_SERVER_URL
  // This is set after construction, so the macro alone decides whether the host loads a
  // development server instead of the local scheme.
  context.build.dev_server_url = QUELO_DEV_SERVER_URL;
#endif
  return context;
}

}  // namespace quelo::host
