// The WebKitGTK engine module's one entry point: the program loads the module and calls this, and nothing else.
#include "platform/linux/web_engine.h"

extern "C" __attribute__((visibility("default"))) const quelo::platform::WebKitGtkEngine* quelo_webkitgtk_engine() {
  using namespace quelo::platform;
  static constexpr WebKitGtkEngine engine{.version = kWebKitGtkEngineVersion,
                                          .create_window = create_webkitgtk_window,
                                          .open_bridge_channel = open_webkitgtk_bridge_channel,
                                          .init_ui = init_webkitgtk_ui,
                                          .run_loop = run_webkitgtk_loop};
  return &engine;
}
