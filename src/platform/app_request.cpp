/*
 * Reads the authority and path straight from an address's text to answer three questions about the
 * app's origin: which path a request for it asks for, whether an address puts credentials before
 * its host, and what wildcard pattern lets an engine's filter pass such requests on.
 */
#include "platform/app_request.h"

#include "platform/origin.h"

namespace quelo::platform {
namespace {

// The authority of an address with one ("scheme://authority/..."), and what follows it.
struct Split {
  std::string_view authority;
  std::string_view rest;
};

std::optional<Split> split_authority(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view after = url.substr(colon + 1);
  const auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  if (after.size() < 2 || !is_slash(after[0]) || !is_slash(after[1])) return std::nullopt;
  after.remove_prefix(2);
  const std::size_t end = after.find_first_of("/?#\\");
  if (end == std::string_view::npos) return Split{after, {}};
  return Split{after.substr(0, end), after.substr(end)};
}

}  // namespace

std::string app_origin(std::string_view scheme, AppOriginForm form) {
  if (form == AppOriginForm::own_scheme) return std::string(scheme) + "://localhost";
  return "http://" + std::string(scheme) + ".localhost";
}

std::optional<std::string> app_request_path(std::string_view url, std::string_view app_origin) {
  if (app_origin.empty() || origin_of(url) != app_origin) return std::nullopt;
  const auto split = split_authority(url);
  if (!split) return std::nullopt;
  // Backslashes count as slashes here, so a rest of "\a\b?q" gives "/a/b".
  std::string path(split->rest.substr(0, split->rest.find_first_of("?#")));
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty()) path = "/";
  return path;
}

bool has_credentials(std::string_view url) {
  const auto split = split_authority(url);
  return split && split->authority.find('@') != std::string_view::npos;
}

std::string app_request_pattern(std::string_view app_origin) {
  const auto split = split_authority(app_origin);
  std::string_view host = split ? split->authority : app_origin;
  return "*" + std::string(host) + "*";
}

}  // namespace quelo::platform
