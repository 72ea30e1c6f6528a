#pragma once

#include <string>
#include <string_view>

namespace quelo::host {

// Decodes %XX escapes; byte sequences that are not valid UTF-8 afterwards become U+FFFD. A '%' not followed
// by two hex digits stays as it is.
std::string percent_decode_lossy(std::string_view text);

}  // namespace quelo::host
