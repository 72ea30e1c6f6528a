#include "platform/window_rules.h"

#include "platform/app_request.h"
#include "platform/origin.h"

namespace quelo::platform {

bool WindowRules::allows(const WindowRequest& request) const {
  const auto shows_own_page = [this](std::string_view url) {
    return top_frame_origin.empty() || origin_of(url) == top_frame_origin;
  };
  switch (request.kind) {
    case RequestKind::show_in_top_frame: {
      // Frames inside the page go their own way; the top frame only ever shows the host's page, and never
      // under an address with a user name or password, whose origin an engine may judge otherwise.
      const std::string_view url = request.frame_url.value_or(std::string_view());
      return shows_own_page(url) && !has_credentials(url);
    }
    case RequestKind::microphone:
      // Only while the window shows the host's page, and only for the avatar's frame where the engine
      // names the frame that asks.
      return shows_own_page(request.shown_url) && !microphone_origin.empty() &&
             (!request.frame_url || origin_of(*request.frame_url) == microphone_origin);
    case RequestKind::leave_page_prompt:
      return true;                  // a document may always be left
    case RequestKind::open_window:  // links for a new window are opened outside by the link interceptor
    case RequestKind::other_permission:
    case RequestKind::download:       // Quelo saves nothing
    case RequestKind::script_dialog:  // no frame may put a prompt of its own over the app
    case RequestKind::print:          // the print dialog would open for whichever frame asked
      return false;
  }
  return false;
}

}  // namespace quelo::platform
