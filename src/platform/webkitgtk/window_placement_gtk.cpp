/*
 * Saves the window's outer frame to `file` and puts the window back there at start, using the
 * shared rules in window_placement. keep_window_placement hangs one PlacementKeeper on the window
 * under the "quelo-placement" key, reads the stored place, sizes and moves the window, then hooks
 * configure and delete events. Each configure event restarts a rest timer, and when the timer
 * fires, write_now measures the frame and monitor and hands them to write_if_moved. The keeper
 * lives exactly as long as the window, since GTK frees it with the window's data.
 */
#include "platform/webkitgtk/window_placement_gtk.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/debug_note.h"
#include "platform/window_placement.h"

namespace quelo::platform {
namespace {

// How long the window must stay put before its place is written: a drag sends a configure event per step.
constexpr guint kRestMs = 500;

// `written` mirrors the file's content so that an unchanged place is not rewritten; `rest_timer`
// is 0 when no write is pending; `write_failed` keeps the failure note to a single line per run.
struct PlacementKeeper {
  std::filesystem::path file;
  std::optional<WindowPlacement> written;
  guint rest_timer = 0;
  bool write_failed = false;
};

ScreenRect rect_of(const GdkRectangle& r) { return {r.x, r.y, r.width, r.height}; }

// One work area per connected monitor, in GDK's monitor order; the area excludes panels, so a
// restored frame never sits under one.
std::vector<ScreenRect> work_areas(GdkDisplay* display) {
  std::vector<ScreenRect> areas;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    areas.push_back(rect_of(area));
  }
  return areas;
}

// The manufacturer and model joined by a space, either one alone when the other is missing, and
// empty when there is no monitor.
std::string monitor_name(GdkMonitor* monitor) {
  if (monitor == nullptr) return {};
  const char* model = gdk_monitor_get_model(monitor);
  const char* maker = gdk_monitor_get_manufacturer(monitor);
  std::string name = maker != nullptr ? maker : "";
  if (model != nullptr) name += (name.empty() ? "" : " ") + std::string(model);
  return name;
}

// A window that is not yet realized or is hidden has no frame worth keeping. The frame extents
// include the decorations, which matches WindowPlacement.frame.
void write_now(GtkWindow* window, PlacementKeeper& keeper) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window))) return;
  GdkRectangle frame;
  gdk_window_get_frame_extents(surface, &frame);
  const WindowPlacement placement{
      .frame = rect_of(frame),
      .monitor = monitor_name(gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface))};
  if (auto note = write_if_moved(keeper.file, placement, keeper.written, keeper.write_failed)) debug_note(*note);
}

gboolean on_rested(gpointer data) {
  auto* window = static_cast<GtkWindow*>(data);
  auto* keeper = static_cast<PlacementKeeper*>(g_object_get_data(G_OBJECT(window), "quelo-placement"));
  // Cleared before writing so that a later delete event does not remove a source that has already
  // ended.
  keeper->rest_timer = 0;
  write_now(window, *keeper);
  return G_SOURCE_REMOVE;
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* keeper = static_cast<PlacementKeeper*>(data);
  if (keeper->rest_timer != 0) g_source_remove(keeper->rest_timer);
  // Each configure event cancels the pending write and starts a new one, so only a window left
  // still for kRestMs is written. Returning FALSE lets GTK go on handling the event.
  keeper->rest_timer = g_timeout_add(kRestMs, on_rested, widget);
  return FALSE;
}

// Closing ends the process at once, so a place still waiting for its rest is written first.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* keeper = static_cast<PlacementKeeper*>(data);
  if (keeper->rest_timer != 0) {
    g_source_remove(keeper->rest_timer);
    keeper->rest_timer = 0;
    write_now(GTK_WINDOW(widget), *keeper);
  }
  // FALSE lets the close go ahead.
  return FALSE;
}

void free_keeper(gpointer data) { delete static_cast<PlacementKeeper*>(data); }

}  // namespace

void keep_window_placement(GtkWindow* window, const std::filesystem::path& file) {
  auto* keeper = new PlacementKeeper;
  keeper->file = file;
  // The window owns the keeper from here: free_keeper runs when the window is destroyed, and
  // on_rested finds the keeper by this key.
  g_object_set_data_full(G_OBJECT(window), "quelo-placement", keeper, free_keeper);
  keeper->written = read_window_placement(file);

  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  const auto areas = work_areas(display);
  int width = 0;
  int height = 0;
  // The default size is the window's own area. start_frame_size widens it to the last run's frame,
  // for example 800x600 with a saved 812x640 frame gives 812x640.
  gtk_window_get_default_size(window, &width, &height);
  const auto [frame_width, frame_height] = start_frame_size(keeper->written, width, height);
  // Centred on the primary monitor's work area (the first when none is primary). Before the first run has measured
  // the frame, its decorations are not counted: a few pixels off centre at most.
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
  std::optional<ScreenRect> primary_area;
  if (primary != nullptr) {
    GdkRectangle area;
    gdk_monitor_get_workarea(primary, &area);
    primary_area = rect_of(area);
  }
  if (const auto place = start_place(keeper->written, frame_width, frame_height, areas, primary_area)) {
    // North-west gravity makes the move name the frame's top-left corner, the same point the saved
    // frame records.
    gtk_window_set_gravity(window, GDK_GRAVITY_NORTH_WEST);
    gtk_window_move(window, place->x, place->y);
  }
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), keeper);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), keeper);
}

}  // namespace quelo::platform
