// Developer diagnostics that users never see (shown when the desktop's debug logging is switched on).
#pragma once

#include <string_view>

namespace quelo::platform {

void debug_note(std::string_view text);

}  // namespace quelo::platform
