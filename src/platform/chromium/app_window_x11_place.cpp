// Where the browser's app window is and may go: monitors from RandR, the work area and the decoration from the
// window manager's EWMH properties, a move asked of the window manager.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "platform/chromium/app_window_x11.h"
#include "platform/chromium/x11_requests.h"

namespace quelo::platform::chromium {
namespace {

// Overlap of two rectangles, or the default-made rectangle when they only touch or lie apart; e.g.
// {0,0,100,100} and {50,80,100,100} give {50,80,50,20}.
ScreenRect intersection(const ScreenRect& a, const ScreenRect& b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

struct Monitor {
  ScreenRect area;
  std::string name;
  bool primary = false;
};

std::vector<Monitor> monitors(Display* display) {
  std::vector<Monitor> found;
  int count = 0;
  // With True, RandR lists only active monitors; a failure or an empty list leaves `found` empty.
  XRRMonitorInfo* info = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  for (int i = 0; info != nullptr && i < count; ++i) {
    char* name = XGetAtomName(display, info[i].name);
    found.push_back({.area = {info[i].x, info[i].y, info[i].width, info[i].height},
                     .name = name != nullptr ? name : "",
                     .primary = info[i].primary != 0});
    if (name != nullptr) XFree(name);
  }
  if (info != nullptr) XRRFreeMonitors(info);
  // The whole default screen then stands as one primary monitor, so callers get at least one
  // entry.
  if (found.empty()) {
    const Screen* screen = DefaultScreenOfDisplay(display);
    found.push_back({.area = {0, 0, screen->width, screen->height}, .name = {}, .primary = true});
  }
  // Primaries go first while RandR's order among the rest is kept.
  std::ranges::stable_partition(found, &Monitor::primary);
  return found;
}

}  // namespace

std::vector<ScreenRect> AppWindowX11::work_areas() const {
  auto* display = static_cast<Display*>(display_);
  const Window root = DefaultRootWindow(display);
  // _NET_WORKAREA holds x, y, width, height for each desktop; the current desktop's applies.
  const auto desktop = cardinals(display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  const auto areas = cardinals(display, root, "_NET_WORKAREA", XA_CARDINAL);
  // The current desktop picks its quadruple: desktop 2 reads areas[8] to areas[11]; without
  // _NET_CURRENT_DESKTOP desktop 0 applies.
  const std::size_t at = 4 * static_cast<std::size_t>(desktop.empty() ? 0 : desktop.front());
  std::optional<ScreenRect> work;
  // A list too short for that desktop leaves `work` empty, and each monitor's full area is used.
  if (areas.size() >= at + 4) {
    work = ScreenRect{static_cast<int>(areas[at]), static_cast<int>(areas[at + 1]), static_cast<int>(areas[at + 2]),
                      static_cast<int>(areas[at + 3])};
  }
  std::vector<ScreenRect> result;
  for (const auto& monitor : monitors(display)) {
    // Example: monitor {1920,0,1920,1080} and work area {0,0,3840,1040} give {1920,0,1920,1040}; a
    // monitor wholly outside the work area is dropped on the next line.
    const ScreenRect area = work ? intersection(monitor.area, *work) : monitor.area;
    if (area.width > 0 && area.height > 0) result.push_back(area);
  }
  return result;
}

std::pair<int, int> AppWindowX11::inset() const {
  if (window_ == 0) return {0, 0};
  // left, right, top, bottom
  const auto extents = cardinals(static_cast<Display*>(display_), window_, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (extents.size() < 4) return {0, 0};
  // Only left (index 0) and top (index 2) are returned: they are the offset of the window's own
  // corner from the frame's.
  return {static_cast<int>(extents[0]), static_cast<int>(extents[2])};
}

std::optional<ScreenRect> AppWindowX11::frame() const {
  if (window_ == 0) return std::nullopt;
  auto* display = static_cast<Display*>(display_);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window_, &attributes) == 0) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = 0;
  // The window's origin translated to root coordinates is its own corner on the desktop, whatever
  // parent the window manager gave it.
  if (XTranslateCoordinates(display, window_, DefaultRootWindow(display), 0, 0, &x, &y, &child) == 0)
    return std::nullopt;
  // left, right, top, bottom
  auto extents = cardinals(display, window_, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  // Without extents the frame is taken to be the window itself.
  if (extents.size() < 4) extents.assign(4, 0);
  // Example: own corner 110,130 with extents 10,10,30,10 gives a frame at 100,100, 20 wider and 40
  // taller than the window.
  return ScreenRect{x - static_cast<int>(extents[0]), y - static_cast<int>(extents[2]),
                    attributes.width + static_cast<int>(extents[0] + extents[1]),
                    attributes.height + static_cast<int>(extents[2] + extents[3])};
}

std::string AppWindowX11::monitor_at(const ScreenRect& frame) const {
  std::string name;
  // Starting at zero, a frame that covers no monitor yields the empty name.
  long most = 0;
  for (const auto& monitor : monitors(static_cast<Display*>(display_))) {
    const ScreenRect shared = intersection(monitor.area, frame);
    // long keeps the product from overflowing int; on equal overlap the earlier monitor, a primary
    // one first, wins.
    const long overlap = static_cast<long>(shared.width) * shared.height;
    if (overlap > most) {
      most = overlap;
      name = monitor.name;
    }
  }
  return name;
}

void AppWindowX11::move_frame_to(int x, int y, bool by_own_corner) {
  if (window_ == 0) return;
  // Gravity NorthWest (1) places the frame's corner, Static (10) the window's own; x and y given (bits 8, 9);
  // from an application (1 << 12).
  long gravity = 1;
  if (by_own_corner) {
    // Static gravity places the window's own corner, so the frame corner is shifted by the
    // decoration's left and top.
    const auto [left, top] = inset();
    x += left;
    y += top;
    gravity = 10;
  }
  // Size bits 10 and 11 stay clear, so the window manager changes only the position.
  ask_window_manager(static_cast<Display*>(display_), window_, "_NET_MOVERESIZE_WINDOW",
                     {gravity | (1 << 8) | (1 << 9) | (1 << 12), x, y, 0});
}

}  // namespace quelo::platform::chromium
