/*
 * Restores the main window's position from a file when the window is created, and writes it back
 * after the user moves or sizes the window and again when it closes. keep_window_placement chooses
 * a start place from the saved placement and the monitors' work areas, then subclasses the window.
 * A PlacementKeeper, stored as a window property, holds the file, the previous window procedure
 * and the last placement known to be on disk. keeping_procedure writes on WM_EXITSIZEMOVE and
 * WM_CLOSE, and on WM_NCDESTROY it unhooks itself and frees the keeper.
 */
#include "platform/windows/window_placement_win32.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/debug_note.h"
#include "platform/window_placement.h"
#include "platform/windows/utf16.h"

namespace quelo::platform {
namespace {

constexpr const wchar_t* kKeeperProperty = L"QueloPlacementKeeper";

struct PlacementKeeper {
  std::filesystem::path file;
  WNDPROC next = nullptr;
  // The placement read at start, passed to write_if_moved together with write_failed on every
  // write attempt.
  std::optional<WindowPlacement> written;
  bool write_failed = false;
};

// Turns RECT edges into position and size: left 10, top 20, right 110, bottom 220 gives x 10, y
// 20, width 100, height 200.
ScreenRect rect_of(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

BOOL CALLBACK add_work_area(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(monitor, &info)) reinterpret_cast<std::vector<ScreenRect>*>(data)->push_back(rect_of(info.rcWork));
  return TRUE;
}

std::string monitor_name(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  // A null monitor or a failed lookup gives an empty name.
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return {};
  return utf8_from_utf16(info.szDevice);
}

void write_now(HWND window, PlacementKeeper& keeper) {
  // A minimised or maximised window keeps the place it had before.
  WINDOWPLACEMENT state{};
  state.length = sizeof state;
  // The window's state is read first, and nothing is written while it is minimised or maximised.
  if (!GetWindowPlacement(window, &state) || state.showCmd == SW_SHOWMINIMIZED || state.showCmd == SW_SHOWMAXIMIZED ||
      IsIconic(window) || IsZoomed(window)) {
    return;
  }
  RECT frame;
  if (!GetWindowRect(window, &frame)) return;
  const WindowPlacement placement{.frame = rect_of(frame),
                                  .monitor = monitor_name(MonitorFromRect(&frame, MONITOR_DEFAULTTONEAREST))};
  if (auto note = write_if_moved(keeper.file, placement, keeper.written, keeper.write_failed)) debug_note(*note);
}

LRESULT CALLBACK keeping_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* keeper = static_cast<PlacementKeeper*>(GetPropW(window, kKeeperProperty));
  // Messages that arrive before SetPropW or after WM_NCDESTROY, when no keeper is found, go to the
  // default procedure.
  if (keeper == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  // next is copied before the switch because WM_NCDESTROY deletes the keeper, and the final
  // CallWindowProcW still needs it.
  const WNDPROC next = keeper->next;
  switch (message) {
    case WM_EXITSIZEMOVE:
      write_now(window, *keeper);
      break;
    case WM_CLOSE:
      write_now(window, *keeper);
      break;
    case WM_NCDESTROY:
      RemovePropW(window, kKeeperProperty);
      // The previous procedure is put back so the window no longer passes its messages through
      // this one.
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(next));
      delete keeper;
      break;
    default:
      break;
  }
  return CallWindowProcW(next, window, message, wparam, lparam);
}

}  // namespace

void keep_window_placement(HWND window, const std::filesystem::path& file) {
  auto keeper = std::make_unique<PlacementKeeper>();
  keeper->file = file;
  keeper->written = read_window_placement(file);

  RECT frame;
  GetWindowRect(window, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  std::vector<ScreenRect> areas;
  EnumDisplayMonitors(nullptr, nullptr, add_work_area, reinterpret_cast<LPARAM>(&areas));
  MONITORINFO info{};
  info.cbSize = sizeof info;
  const POINT origin{0, 0};
  std::optional<ScreenRect> primary_area;
  if (GetMonitorInfoW(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &info)) primary_area = rect_of(info.rcWork);
  // Win32 measures the frame itself: the window's rectangle is the frame already.
  const ScreenRect place = start_place(keeper->written, width, height, areas, primary_area).value_or(ScreenRect{});
  // Only the position is applied: SWP_NOSIZE keeps the size that create_main_window set.
  SetWindowPos(window, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  keeper->next = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
  SetPropW(window, kKeeperProperty, keeper.get());
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(keeping_procedure));
  // Ownership passes to the window here, and the keeper is deleted in keeping_procedure on
  // WM_NCDESTROY.
  keeper.release();
}

}  // namespace quelo::platform
