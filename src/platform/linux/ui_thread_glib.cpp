// Both engines run the GLib main loop on the UI thread, so one way of reaching it serves both. Compiled into the
// program and into the WebKitGTK engine's module alike: it keeps no state of its own.
#include <glib.h>

#include <functional>

#include "platform/web_window.h"

namespace quelo::platform {

void run_on_ui_thread(WebWindow&, std::function<void()> task) {
  if (g_main_context_is_owner(g_main_context_default())) return task();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quelo::platform
