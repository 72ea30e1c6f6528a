// The host as released, serving the bridge probe page: `bridge_probe_host <scenario> [address] [count]`.
// Every change of the document's title is printed on stdout as "title: <text>".
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "host/app/entry.h"
#include "platform/web_window.h"

namespace quelo::host {
const EmbeddedPage& bridge_probe_page();
}

int main(int argc, char** argv) {
  nlohmann::json probe = {{"scenario", argc > 1 ? argv[1] : "calls"},
                          {"address", argc > 2 ? argv[2] : ""},
                          {"count", argc > 3 ? argv[3] : "1000"}};
  return quelo::host::run_application(
      quelo::host::bridge_probe_page(), [&](quelo::platform::WebWindow& window) {
        window.add_script_before_page("window.bridgeProbe = " + probe.dump() + ";");
        window.on_document_title([](const std::string& title) {
          std::printf("title: %s\n", title.c_str());
          std::fflush(stdout);
        });
      });
}
