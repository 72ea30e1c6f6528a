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
  std::optional<WindowPlacement> written;
  bool write_failed = false;
};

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
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return {};
  return utf8_from_utf16(info.szDevice);
}

void write_now(HWND window, PlacementKeeper& keeper) {
  // A minimised or maximised window keeps the place it had before.
  WINDOWPLACEMENT state{};
  state.length = sizeof state;
  if (!GetWindowPlacement(window, &state) || state.showCmd == SW_SHOWMINIMIZED || state.showCmd == SW_SHOWMAXIMIZED ||
      IsIconic(window) || IsZoomed(window)) {
    return;
  }
  RECT frame;
  if (!GetWindowRect(window, &frame)) return;
  const WindowPlacement placement{.frame = rect_of(frame),
                                  .monitor = monitor_name(MonitorFromRect(&frame, MONITOR_DEFAULTTONEAREST))};
  if (keeper.written == placement) return;
  // A profile that cannot be written is said once at start-up, for all the settings it loses.
  if (auto written = write_window_placement(keeper.file, placement); !written) {
    if (!keeper.write_failed) debug_note("the window's place is not kept: " + written.error());
    keeper.write_failed = true;
    return;
  }
  keeper.written = placement;
}

LRESULT CALLBACK keeping_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* keeper = static_cast<PlacementKeeper*>(GetPropW(window, kKeeperProperty));
  if (keeper == nullptr) return DefWindowProcW(window, message, wparam, lparam);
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
  const auto restored = keeper->written ? restorable_frame(*keeper->written, width, height, areas) : std::nullopt;
  // MonitorFromRect says which monitor holds the place; the fit rule has already asked for the whole frame on one.
  ScreenRect place;
  if (restored) {
    place = *restored;
  } else {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    const POINT origin{0, 0};
    GetMonitorInfoW(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &info);
    place = centred_frame(width, height, rect_of(info.rcWork));
  }
  SetWindowPos(window, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  keeper->next = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
  SetPropW(window, kKeeperProperty, keeper.get());
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(keeping_procedure));
  keeper.release();
}

}  // namespace quelo::platform
