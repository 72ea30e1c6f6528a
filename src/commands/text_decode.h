// Turns a response body into text the way browsers do (the WHATWG Encoding Standard's decode).
#pragma once

#include <string>
#include <string_view>

namespace quelo::commands {

// A byte-order mark decides first and is dropped; otherwise the Content-Type's charset, when it is a label of the
// Encoding Standard; otherwise UTF-8. Malformed sequences become U+FFFD. Returns UTF-8.
std::string decode_body(std::string_view bytes, std::string_view content_type);

// The charset parameter of a Content-Type value, unquoted, or empty.
std::string charset_of(std::string_view content_type);

}  // namespace quelo::commands
