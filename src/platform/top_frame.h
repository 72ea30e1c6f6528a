// What the top frame may keep showing, decided once for every engine. Each engine reports every document its
// top frame commits, however it got there (a request, about:blank, blob:, data:, a step through the history),
// and does what the answer says.
#pragma once

#include <string>
#include <string_view>

#include "platform/window_rules.h"

namespace quelo::platform {

class TopFrame {
 public:
  enum class Act {
    keep,                    // the app's page, or the engine's blank start before it
    keep_and_clear_history,  // the app's page for the first time: nothing earlier may be stepped back into
    show_app_page,           // anything else: the app's page replaces it at once
  };

  explicit TopFrame(const WindowRules& rules) : rules_(rules) {}

  // The engine starts showing the app's page at `url`; from now on the top frame shows nothing else.
  void showing_app_page(std::string url) { app_page_ = std::move(url); }
  const std::string& app_page() const { return app_page_; }

  Act committed(std::string_view url);

 private:
  const WindowRules& rules_;
  std::string app_page_;
  bool shown_ = false;  // the app's page has been committed once
};

}  // namespace quelo::platform
