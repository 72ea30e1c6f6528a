// Where the window was left, kept beside the web view's profile so that the next start shows it there again.
// The place is the window's outer frame in desktop coordinates; it is restored only where the whole frame
// fits on the work area of a monitor that is connected now.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace quelo::platform {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct WindowPlacement {
  ScreenRect frame;     // the outer frame, title bar and borders included
  std::string monitor;  // the name of the monitor that held most of it, for the reader of the file
  // Where the window's own area begins inside the frame (the decoration's left and top), for engines that can
  // place only the window's own corner before the window is shown; 0 where the engine places the frame
  // itself.
  int inset_left = 0;
  int inset_top = 0;
  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// The frame's top-left corner where it goes back: the saved place when a frame of `size` (width and height of
// the frame this start will show) fits whole on one of `work_areas`; nothing otherwise.
std::optional<ScreenRect> restorable_frame(const WindowPlacement& saved, int width, int height,
                                           std::span<const ScreenRect> work_areas);

// The frame of `width` x `height` centred on `work_area`; a frame larger than the area is held at its
// top-left so that the title bar stays reachable.
ScreenRect centred_frame(int width, int height, const ScreenRect& work_area);

// The frame a start shows for a window of `width` x `height`: the last run's frame tells how much the
// decoration adds, as long as the user did not resize the window (a frame restored a little too large for its
// place is still refused, never cut). Where the engine measures the frame itself, `width` and `height` are
// the frame already.
std::pair<int, int> start_frame_size(const std::optional<WindowPlacement>& saved, int width, int height);

// Where a start shows the frame, decided the same on every engine: where it was left when it fits there
// whole, else centred on the primary monitor's work area; nothing when no work area is known.
std::optional<ScreenRect> start_place(const std::optional<WindowPlacement>& saved, int frame_width,
                                      int frame_height, std::span<const ScreenRect> work_areas,
                                      const std::optional<ScreenRect>& primary_work_area);

// The stored place; nothing when there is none or it cannot be read (a damaged file counts as none).
std::optional<WindowPlacement> read_window_placement(const std::filesystem::path& file);
// Replaces the stored place whole (a new file moved over the old one, so a crash leaves one or the other).
std::expected<void, std::string> write_window_placement(const std::filesystem::path& file,
                                                        const WindowPlacement& placement);
// Writes `placement` unless it is what `written` (the file's content) holds already. A profile that cannot be
// written is said once at start-up for all the settings it loses, so the line to say comes back only on the
// first failure (`failed_before` remembers it).
std::optional<std::string> write_if_moved(const std::filesystem::path& file, const WindowPlacement& placement,
                                          std::optional<WindowPlacement>& written, bool& failed_before);

}  // namespace quelo::platform
