// The commands' JSON reader: the caller's header object, and replies described the way the user sees them.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelo::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Exactly one JSON object whose member values are all texts (whitespace around it allowed); when a name appears
// twice the later value wins. Anything else gives nothing.
std::optional<HeaderList> parse_header_map(std::string_view text);

// Any one JSON value with only whitespace around it. On failure the description
// "{problem} at line {line} column {column}", e.g. "expected value at line 1 column 1".
std::expected<nlohmann::json, std::string> parse_json_value(std::string_view text);

}  // namespace quelo::net
