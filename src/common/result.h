// What a call that answers with text finishes with, in every layer: the text, or the error text the user sees.
// Commands, the bridge's replies and the secret store all settle with it.
#pragma once

#include <expected>
#include <string>

namespace quelo {

using Result = std::expected<std::string, std::string>;

}  // namespace quelo
