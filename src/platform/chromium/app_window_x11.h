// The browser's app window as the X server knows it. Chromium has no protocol command for keeping a window
// above others or for its icon, so Quelo finds the window by the browser's process id and asks the window
// manager itself, as a GTK program's keep-above does.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/stay_on_top.h"
#include "platform/web_window.h"
#include "platform/window_placement.h"

namespace quelo::platform::chromium {

class AppWindowX11 {
 public:
  // Nothing when there is no X display (a Wayland session without XWayland).
  static std::unique_ptr<AppWindowX11> open();
  ~AppWindowX11();
  AppWindowX11(const AppWindowX11&) = delete;
  AppWindowX11& operator=(const AppWindowX11&) = delete;

  // The visible top-level window of process `pid` whose WM_CLASS class is `window_class`; false until the
  // browser has mapped it.
  bool find(pid_t pid, const std::string& window_class);
  bool found() const { return window_ != 0; }
  void set_above(bool above);
  // What the display's window manager says of keeping windows above others.
  AboveHint above_hint() const;
  // Shows the window if it was minimised and gives it the focus.
  void activate();
  void set_icon(const WindowIcon& icon);
  // The window's title stays `title`: Chromium names its app window after the document, Quelo's window keeps
  // the title it was given whatever the page calls itself.
  void hold_title(const std::string& title);

  // Where the window is and may go (app_window_x11_place.cpp). The work area of each connected monitor (the
  // desktop's work area cut to the monitor), the primary one first; the whole screen where the window manager
  // announces none.
  std::vector<ScreenRect> work_areas() const;
  // The window's outer frame (the window manager's decoration included), in desktop coordinates.
  std::optional<ScreenRect> frame() const;
  // How far the window's own area is from the frame's corner (the decoration's left and top).
  std::pair<int, int> inset() const;
  // The name of the monitor holding most of `frame` ("" where the server names none).
  std::string monitor_at(const ScreenRect& frame) const;
  // Asks the window manager to put the outer frame's top-left corner at x, y: in frame terms, or
  // `by_own_corner` as the place of the window's own corner inside the decoration. Window managers differ on
  // which of the two they carry out for a window of the browser's kind (openbox ignores a frame corner equal to
  // the window's own corner now).
  void move_frame_to(int x, int y, bool by_own_corner);
  // `moved` runs on every change of the window's place or size the server reports.
  void on_configured(std::function<void()> moved);

 private:
  explicit AppWindowX11(void* display) : display_(display) {}
  void watch_events();
  void keep_title();
  void* display_;  // Display*
  unsigned long window_ = 0;
  std::string title_;
  bool holding_title_ = false;
  bool mapped_ = true;  // found() only finds a shown window
  std::function<void()> moved_;
  unsigned watch_ = 0;
};

}  // namespace quelo::platform::chromium
