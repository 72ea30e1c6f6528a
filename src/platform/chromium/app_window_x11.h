// The browser's app window as the X server knows it. Chromium has no protocol command for keeping a window
// above others or for its icon, so Quelo finds the window by the browser's process id and asks the window
// manager itself, as a GTK program's keep-above does.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/stay_on_top.h"
#include "platform/web_window.h"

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

 private:
  explicit AppWindowX11(void* display) : display_(display) {}
  void* display_;  // Display*
  unsigned long window_ = 0;
  std::string title_;
  unsigned watch_ = 0;
};

}  // namespace quelo::platform::chromium
