#include "host/app/app_context.h"

#include <charconv>

#if __has_include("host/window_icon.h")
#include "host/app/window_icon.h"
#else
namespace quelo::host {
extern const std::array<unsigned char, 1024> kWindowIconRgba;
}
#endif

#ifndef QUELO_AVATAR_PAGE_ORIGIN
#error "the build defines QUELO_AVATAR_PAGE_ORIGIN"
#endif
#ifndef QUELO_AVATAR_API_ORIGIN
#error "the build defines QUELO_AVATAR_API_ORIGIN"
#endif

namespace quelo::host {

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  unsigned parts[3] = {};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::unexpected("not a semantic version: " + std::string(text));
      ++at;
    }
    auto [next, error] = std::from_chars(at, end, parts[i]);
    if (error != std::errc{} || (next - at > 1 && *at == '0')) {
      return std::unexpected("not a semantic version: " + std::string(text));
    }
    at = next;
  }
  if (at != end) return std::unexpected("not a semantic version: " + std::string(text));
  return SemanticVersion{parts[0], parts[1], parts[2]};
}

std::expected<AppContext, std::string> build_app_context(const EmbeddedPage& page) {
  const std::string version_text = "1.0.0";
  auto version = parse_semantic_version(version_text);
  if (!version) return std::unexpected(version.error());
  if (page.assets.empty()) return std::unexpected("the embedded page holds no assets");

  AppContext context{
      .identity = {.product_name = "Quelo",
                   .version_text = version_text,
                   .version = *version,
                   .identifier = "com.morvelan.quelo",
                   .description = "Quelo - AI Avatar Companion",
                   .package_name = "quelo",
                   .authors = "you"},
      .windows = {WindowConfig{.label = "main",
                               .page = "index.html",
                               .title = "",
                               .width = 360,
                               .height = 640,
                               .always_on_top = true,
                               .dark_theme = true}},
      .build = {.dev_server_url = std::nullopt,
                .front_end_dist = "../dist",
                .avatar_page_origin = QUELO_AVATAR_PAGE_ORIGIN,
                .avatar_api_origin = QUELO_AVATAR_API_ORIGIN},
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"},
      .security = {.content_security_policy = std::string(kContentSecurityPolicy)},
      .plugins = {{"link-opener", {{"open", true}}}},
      .page = &page,
      .window_icon_rgba = kWindowIconRgba,
  };
#ifdef QUELO_DEV_SERVER_URL
  context.build.dev_server_url = QUELO_DEV_SERVER_URL;
#endif
  return context;
}

}  // namespace quelo::host
