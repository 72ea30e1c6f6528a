#include "platform/chromium/app_window_placement.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/debug_note.h"

namespace quelo::platform::chromium {
namespace {

// How long the window must stay put before its place is written: a drag reports every step.
constexpr guint kRestMs = 500;

// Whether the frame lies wholly inside one of the work areas.
bool inside_a_work_area(const ScreenRect& frame, const std::vector<ScreenRect>& areas) {
  return std::ranges::any_of(areas, [&frame](const ScreenRect& area) {
    return frame.x >= area.x && frame.y >= area.y && frame.x + frame.width <= area.x + area.width &&
           frame.y + frame.height <= area.y + area.height;
  });
}

}  // namespace

AppWindowPlacement::AppWindowPlacement(std::filesystem::path file, int width, int height)
    : file_(std::move(file)),
      width_(width),
      height_(height),
      saved_(read_window_placement(file_)),
      written_(saved_) {}

AppWindowPlacement::~AppWindowPlacement() { flush(); }

std::optional<ScreenRect> AppWindowPlacement::place_for(const AppWindowX11& x11, int frame_width,
                                                        int frame_height) const {
  const std::vector<ScreenRect> areas = x11.work_areas();
  // The first work area is the primary monitor's.
  return start_place(saved_, frame_width, frame_height, areas, std::nullopt);
}

std::optional<std::pair<int, int>> AppWindowPlacement::first_position(const AppWindowX11& x11) const {
  const auto [frame_width, frame_height] = start_frame_size(saved_, width_, height_);
  const auto place = place_for(x11, frame_width, frame_height);
  if (!place) return std::nullopt;
  // The browser places its window's own corner; the decoration the last run measured goes around it.
  const int left = saved_ ? saved_->inset_left : 0;
  const int top = saved_ ? saved_->inset_top : 0;
  return std::pair{place->x + left, place->y + top};
}

void AppWindowPlacement::window_shown(AppWindowX11& x11) {
  x11_ = &x11;
  if (const auto frame = x11.frame()) {
    const auto place = place_for(x11, frame->width, frame->height);
    // On a first start the decoration's size is not known before the window is shown, so the browser opens it
    // off the centre by that much at most: moving it now would make it jump before the user's eyes. It is
    // moved only to go back to where it was left, or when it opened outside every work area.
    const bool first_start = !saved_;
    const bool worth_moving = !first_start || !inside_a_work_area(*frame, x11.work_areas());
    if (place && worth_moving && (place->x != frame->x || place->y != frame->y)) {
      place_ = place;
      opened_at_ = {frame->x, frame->y};
      tries_left_ = 2;
      x11.move_frame_to(place->x, place->y, true);
    }
  }
  x11.on_configured([this] { moved(); });
  // The place is checked, and written, once the window has settled: on the first start too, moved or not.
  moved();
}

void AppWindowPlacement::moved() {
  if (x11_ == nullptr) return;
  if (const auto frame = x11_->frame()) {
    const auto [left, top] = x11_->inset();
    seen_ = WindowPlacement{
        .frame = *frame, .monitor = x11_->monitor_at(*frame), .inset_left = left, .inset_top = top};
  }
  if (rest_timer_ != 0) g_source_remove(rest_timer_);
  rest_timer_ = g_timeout_add(
      kRestMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<AppWindowPlacement*>(data);
        self->rest_timer_ = 0;
        self->rested();
        return G_SOURCE_REMOVE;
      },
      this);
}

void AppWindowPlacement::rested() {
  // Still where it opened: the move was refused or undone, and is asked for again the other way. Anywhere
  // else, it went where it was sent, or the user has moved it; either way it stays.
  const bool where_opened = seen_ && std::pair{seen_->frame.x, seen_->frame.y} == opened_at_;
  if (place_ && where_opened && tries_left_-- > 0) {
    x11_->move_frame_to(place_->x, place_->y, tries_left_ % 2 == 0);
    // A move the window manager refuses reports nothing: the check comes round again all the same.
    moved();
    return;
  }
  place_.reset();
  write_seen();
}

void AppWindowPlacement::write_seen() {
  if (!seen_) return;
  if (auto note = write_if_moved(file_, *seen_, written_, write_failed_)) debug_note(*note);
}

void AppWindowPlacement::flush() {
  if (rest_timer_ == 0) return;
  g_source_remove(rest_timer_);
  rest_timer_ = 0;
  write_seen();
}

}  // namespace quelo::platform::chromium
