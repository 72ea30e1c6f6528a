// Puts the Win32 window back where it was left, and keeps its place as the user moves it.
#pragma once

#include <windows.h>

#include <filesystem>

namespace quelo::platform {

// Call after the window is sized and before it is shown. The place is written when a move ends
// (WM_EXITSIZEMOVE: the window has come to rest) and when the window closes.
void keep_window_placement(HWND window, const std::filesystem::path& file);

}  // namespace quelo::platform
