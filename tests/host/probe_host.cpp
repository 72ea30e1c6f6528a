// The host as released, for tests: `probe_host probe` serves the probe page instead of the product's page,
// `probe_host release` serves the product's page, `probe_host fail-assembly` throws from the last step of the
// host's assembly (a fatal start). A second argument is an address the probe page tries to leave for when
// clicked. Either way every change of the document's title is printed on stdout as "title: <text>", and a
// script that runs before the page reports, once the page has loaded, whether the page's own script ran and
// which policy violations the page met. With the product's page it also reports "ready:<ms>" once the document is
// parsed (the start-up figure).
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/app/entry.h"
#include "platform/web_window.h"

namespace quelo::host {
const EmbeddedPage& probe_page();
}

namespace {

// The product page's modules have run by the time the document is parsed; start-up is timed to here.
constexpr std::string_view kReadyObserver = R"js(
document.addEventListener('DOMContentLoaded', () => { document.title = 'ready:' + Math.round(performance.now()); });
)js";

constexpr std::string_view kLoadObserver = R"js(
(() => {
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
  window.addEventListener('load', () => {
    setTimeout(() => {
      // The product's page is ES modules: its entry wires the chat toggle as it runs.
      const toggle = document.getElementById('chat-toggle-btn');
      const pageScriptRan = Boolean(toggle && toggle.classList.contains('active'));
      document.title = 'loaded:' + JSON.stringify({
        pageScriptRan,
        violations,
        secure: window.isSecureContext,
        origin: location.origin,
      });
    }, 200);
  });
})();
)js";

}  // namespace

int main(int argc, char** argv) {
  const std::string_view which = argc > 1 ? argv[1] : "probe";
  const std::string leave_for = argc > 2 ? argv[2] : "";
  const auto& page = which == "release" ? quelo::host::release_page() : quelo::host::probe_page();
  return quelo::host::run_application(page, [&](quelo::platform::WebWindow& window) {
    if (which == "fail-assembly") throw std::runtime_error("the test host refused to assemble");
    window.add_script_before_page(std::string(kLoadObserver));
    if (which == "release") window.add_script_before_page(std::string(kReadyObserver));
    if (!leave_for.empty()) window.add_script_before_page("window.probeNavigateTo = '" + leave_for + "';");
    window.on_document_title([](const std::string& title) {
      std::printf("title: %s\n", title.c_str());
      std::fflush(stdout);
    });
  });
}
