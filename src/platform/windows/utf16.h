// Conversions between the host's UTF-8 texts and the UTF-16 texts of the Windows API.
#pragma once

#include <string>
#include <string_view>

namespace quelo::platform {

std::wstring utf16_from_utf8(std::string_view text);
std::string utf8_from_utf16(std::wstring_view text);
// Takes a text that a COM call allocated (WebView2's getters), frees it, and returns it in UTF-8.
std::string take_text(wchar_t* text);
// The system's message for an error code, in UTF-8, without the trailing line break.
std::string system_error_text(unsigned long code);

}  // namespace quelo::platform
