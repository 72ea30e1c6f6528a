// Puts the browser's app window back where it was left, and keeps its place as the user moves it: the same file
// and the same rule for what may be restored as the GTK window's.
#pragma once

#include <glib.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "platform/chromium/app_window_x11.h"
#include "platform/window_placement.h"

namespace quelo::platform::chromium {

class AppWindowPlacement {
 public:
  // `width` and `height`: the window's own size, without the window manager's decoration.
  AppWindowPlacement(std::filesystem::path file, int width, int height);
  ~AppWindowPlacement();
  AppWindowPlacement(const AppWindowPlacement&) = delete;
  AppWindowPlacement& operator=(const AppWindowPlacement&) = delete;

  // Where the browser is asked to open its window (the window's own corner), close to its place: the decoration
  // is not known before the window is shown.
  std::optional<std::pair<int, int>> first_position(const AppWindowX11& x11) const;
  // The window is shown: its frame goes exactly where it belongs, and every later move is kept. `x11` outlives
  // this object's use of it.
  void window_shown(AppWindowX11& x11);
  // Writes a place still waiting for its rest: the window is going.
  void flush();

 private:
  std::optional<ScreenRect> place_for(const AppWindowX11& x11, int frame_width, int frame_height) const;
  void moved();
  void rested();
  void write_seen();

  std::filesystem::path file_;
  int width_;
  int height_;
  std::optional<WindowPlacement> saved_;    // as the file held it at start
  std::optional<WindowPlacement> written_;  // what the file holds now
  std::optional<WindowPlacement> seen_;     // the last place the server reported
  AppWindowX11* x11_ = nullptr;
  // Where the frame must go once the window has settled, and how many more times to ask: the browser may put
  // its window back where it opened it just after it is shown, and a window manager may refuse the move.
  std::optional<ScreenRect> place_;
  std::pair<int, int> opened_at_;  // the frame's corner when the window was shown
  int tries_left_ = 0;
  guint rest_timer_ = 0;
  bool write_failed_ = false;
};

}  // namespace quelo::platform::chromium
