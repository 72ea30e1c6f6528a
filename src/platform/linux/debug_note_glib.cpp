#include <glib.h>

#include <string>

#include "platform/debug_note.h"

namespace quelo::platform {

// GLib prints these only when G_MESSAGES_DEBUG names the "Quelo" domain (or "all").
void debug_note(std::string_view text) {
  const std::string line(text);
  g_log("Quelo", G_LOG_LEVEL_DEBUG, "%s", line.c_str());
}

}  // namespace quelo::platform
