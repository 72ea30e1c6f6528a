#include "platform/top_frame.h"

namespace quelo::platform {

TopFrame::Act TopFrame::committed(std::string_view url) {
  const bool allowed =
      rules_.allows({.kind = RequestKind::show_in_top_frame, .frame_url = url, .shown_url = url});
  // Until the app's page is first shown, the top frame holds what the engine starts with (its blank page): no
  // document of anyone else has been near it.
  if (!shown_) {
    if (app_page_.empty() || !allowed) return Act::keep;
    shown_ = true;
    return Act::keep_and_clear_history;
  }
  return allowed ? Act::keep : Act::show_app_page;
}

}  // namespace quelo::platform
