// Puts the GTK window back where it was left, and keeps its place as the user moves it.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>

namespace quelo::platform {

// Call before the window is shown. The place is written once the window has rested after a move (and when it is
// closed), never for each step of a drag.
void keep_window_placement(GtkWindow* window, const std::filesystem::path& file);

}  // namespace quelo::platform
