/*
 * Converts text between UTF-8 and UTF-16 with the Windows conversion functions, frees strings the
 * system allocated, and turns system error codes into readable text.
 */
#include "platform/windows/utf16.h"

#include <windows.h>

namespace quelo::platform {

std::wstring utf16_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  // The first call, with no buffer, returns the number of UTF-16 units needed; the second call
  // fills the buffer. No terminator is counted, because the input length is passed explicitly.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string utf8_from_utf16(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

// Takes a CoTaskMemAlloc string, as WebView2 getters hand out, and frees it after converting; null
// gives "".
std::string take_text(wchar_t* text) {
  if (text == nullptr) return {};
  std::string out = utf8_from_utf16(text);
  CoTaskMemFree(text);
  return out;
}

std::string system_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length != 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  // Trailing line breaks and the full stop are removed so the text can sit inside a longer
  // message.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
    text.pop_back();
  if (text.empty()) return "system error " + std::to_string(code);
  return utf8_from_utf16(text);
}

}  // namespace quelo::platform
