// Whether a request is the app's own, decided by its origin alone, for every engine and from every frame: an
// address that names the app's origin in any spelling (a user name, upper case, the default port) is answered
// from memory and never asked of the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelo::platform {

// How an engine can serve the app's own origin from memory.
enum class AppOriginForm {
  own_scheme,      // the engine takes a scheme of its own: "quelo://localhost" (WebKitGTK)
  localhost_name,  // it does not: a plain-HTTP name of the reserved .localhost domain, which the Chromium
                   // family counts as a secure context: "http://quelo.localhost" (Chromium over the pipe,
                   // WebView2)
};

// The origin under which the app's page is served for `scheme`.
std::string app_origin(std::string_view scheme, AppOriginForm form);

// The path of a request for `app_origin` ("/" when it names none), without query or fragment; nothing for an
// address of any other origin, or when there is no app origin.
std::optional<std::string> app_request_path(std::string_view url, std::string_view app_origin);

// Whether the address carries a user name or a password before its host ("http://user@host/").
bool has_credentials(std::string_view url);

// What an engine's request filter must let through to app_request_path: every address whose text holds the
// app's host, since a user name may stand before it. A pattern of '*' wildcards, as the engines' filters
// take.
std::string app_request_pattern(std::string_view app_origin);

}  // namespace quelo::platform
