// What the window lets the documents in it do, decided once for every engine. A backend translates its
// engine's request into a WindowRequest and the verdict back into the engine's answer, and nothing more.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelo::platform {

enum class RequestKind {
  show_in_top_frame,  // a document is about to be shown in the top frame; frame_url is that document
  open_window,        // window.open, a link with a target: nothing opens inside the app
  microphone,         // audio capture alone
  other_permission,   // camera, screen, location, notifications, audio with video, ...
  download,
  script_dialog,      // alert, confirm, prompt
  leave_page_prompt,  // "leave this page?" of a beforeunload handler
  print,
};

struct WindowRequest {
  RequestKind kind;
  // The frame the request comes from; nothing when the engine does not say (WebKitGTK's permission
  // requests), which leaves the choice of frames to the page's own frame allow list.
  std::optional<std::string_view> frame_url;
  // What the top frame shows when the request comes.
  std::string_view shown_url;
};

struct WindowRules {
  std::string top_frame_origin;   // the only origin the top frame may show; "" before the host confines it
  std::string microphone_origin;  // the frames that may use the microphone; "" for none

  bool allows(const WindowRequest& request) const;
};

}  // namespace quelo::platform
