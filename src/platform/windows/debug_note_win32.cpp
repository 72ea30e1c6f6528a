#include <windows.h>

#include <string>

#include "platform/debug_note.h"
#include "platform/windows/utf16.h"

namespace quelo::platform {

// Seen in a debugger or a debug-output viewer; nothing is written when none listens.
void debug_note(std::string_view text) {
  const std::wstring line = L"Quelo: " + utf16_from_utf8(text) + L"\n";
  OutputDebugStringW(line.c_str());
}

}  // namespace quelo::platform
