/*
 * Decides where a window frame goes at start and keeps that place in a small text file of
 * name=value lines. start_place first tries the saved frame through restorable_frame, then falls
 * back to centred_frame on the primary or first work area. read_window_placement and
 * write_window_placement convert between the file and a WindowPlacement. write_if_moved skips
 * unchanged places and reports a failed write once.
 */
#include "platform/window_placement.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace quelo::platform {
namespace {

// The edges are inclusive, so a frame exactly the size of the area fits.
bool contains(const ScreenRect& area, const ScreenRect& frame) {
  return frame.x >= area.x && frame.y >= area.y && frame.x + frame.width <= area.x + area.width &&
         frame.y + frame.height <= area.y + area.height;
}

// The whole text must be an integer: "12px", " 12" and an empty value all give nothing, while
// "-30" parses.
std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ScreenRect> restorable_frame(const WindowPlacement& saved, int width, int height,
                                           std::span<const ScreenRect> work_areas) {
  if (width <= 0 || height <= 0) return std::nullopt;
  // Only the saved corner is kept, and the size is the one this start shows. Because
  // start_frame_size never shrinks the frame, a saved place can be refused when the default size
  // grew.
  const ScreenRect frame{saved.frame.x, saved.frame.y, width, height};
  const bool fits =
      std::ranges::any_of(work_areas, [&](const ScreenRect& area) { return contains(area, frame); });
  return fits ? std::optional(frame) : std::nullopt;
}

// Example: a 1920x1040 area at 0,0 and an 800x600 frame give 560,220. A 2000-wide frame gives x 0,
// not -40.
ScreenRect centred_frame(int width, int height, const ScreenRect& work_area) {
  return {.x = work_area.x + std::max(0, (work_area.width - width) / 2),
          .y = work_area.y + std::max(0, (work_area.height - height) / 2),
          .width = width,
          .height = height};
}

// One "name=value" line each; unknown names are passed over, so a later version may add some.
std::optional<WindowPlacement> read_window_placement(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  WindowPlacement placement;
  std::optional<int> x, y, width, height;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t equals = line.find('=');
    // Lines without '=' are skipped. A name that appears twice keeps its last value.
    if (equals == std::string::npos) continue;
    const std::string_view name = std::string_view(line).substr(0, equals);
    const std::string_view value = std::string_view(line).substr(equals + 1);
    if (name == "x")
      x = parse_int(value);
    else if (name == "y")
      y = parse_int(value);
    else if (name == "width")
      width = parse_int(value);
    else if (name == "height")
      height = parse_int(value);
    else if (name == "monitor")
      placement.monitor = value;
    else if (name == "inset_left")
      placement.inset_left = parse_int(value).value_or(0);
    else if (name == "inset_top")
      placement.inset_top = parse_int(value).value_or(0);
  }
  // A missing or unparsable coordinate or size discards the whole place, while a bad inset only
  // falls back to 0.
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  placement.frame = {*x, *y, *width, *height};
  return placement;
}

std::expected<void, std::string> write_window_placement(const std::filesystem::path& file,
                                                        const WindowPlacement& placement) {
  std::ostringstream text;
  text << "x=" << placement.frame.x << "\ny=" << placement.frame.y << "\nwidth=" << placement.frame.width
       << "\nheight=" << placement.frame.height << "\nmonitor=";
  // Line breaks in the monitor name would start a new name=value line, so they become spaces.
  for (char c : placement.monitor) text << (c == '\n' || c == '\r' ? ' ' : c);
  text << "\n";
  // Zero insets are left out because the reader defaults them to 0.
  if (placement.inset_left != 0 || placement.inset_top != 0)
    text << "inset_left=" << placement.inset_left << "\ninset_top=" << placement.inset_top << "\n";
  std::error_code error;
  // A failure to create the folder is ignored here and shows up when the .new file cannot be
  // opened.
  std::filesystem::create_directories(file.parent_path(), error);
  std::filesystem::path fresh = file;
  fresh += ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out << text.str();
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(fresh, ignored);
      return std::unexpected("cannot write " + fresh.string());
    }
  }
  // The file is replaced only after the new content has been fully written and flushed, so a
  // failed write leaves the old file untouched.
  std::filesystem::rename(fresh, file, error);
  if (error) {
    std::filesystem::remove(fresh, error);
    return std::unexpected("cannot replace " + file.string());
  }
  return {};
}

std::optional<std::string> write_if_moved(const std::filesystem::path& file, const WindowPlacement& placement,
                                          std::optional<WindowPlacement>& written, bool& failed_before) {
  // Equality covers the monitor name and insets too, so a move to another monitor with the same
  // frame is still written.
  if (written == placement) return std::nullopt;
  if (auto stored = write_window_placement(file, placement); !stored) {
    // exchange returns the earlier flag: the first failure yields the note and sets the flag, and
    // later failures yield nothing.
    if (std::exchange(failed_before, true)) return std::nullopt;
    return "the window's place is not kept: " + stored.error();
  }
  // `written` advances only on success, so a failed place is tried again at the next rest.
  written = placement;
  return std::nullopt;
}

std::pair<int, int> start_frame_size(const std::optional<WindowPlacement>& saved, int width, int height) {
  if (!saved) return {width, height};
  return {std::max(width, saved->frame.width), std::max(height, saved->frame.height)};
}

std::optional<ScreenRect> start_place(const std::optional<WindowPlacement>& saved, int frame_width,
                                      int frame_height, std::span<const ScreenRect> work_areas,
                                      const std::optional<ScreenRect>& primary_work_area) {
  if (saved) {
    if (auto restored = restorable_frame(*saved, frame_width, frame_height, work_areas)) return restored;
  }
  if (primary_work_area) return centred_frame(frame_width, frame_height, *primary_work_area);
  // Having no work areas and no primary area leaves the window where the window system puts it.
  if (work_areas.empty()) return std::nullopt;
  return centred_frame(frame_width, frame_height, work_areas.front());
}

}  // namespace quelo::platform
