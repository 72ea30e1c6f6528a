// The host as released, serving the relay load page: `load_relay_host <server address> <calls> <rounds>`.
// Every change of the document's title is printed on stdout as "title: <text>".
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "host/app/entry.h"
#include "platform/web_window.h"

namespace quelo::host {
const EmbeddedPage& load_relay_page();
}

int main(int argc, char** argv) {
  nlohmann::json load = {{"address", argc > 1 ? argv[1] : ""},
                         {"calls", argc > 2 ? std::stoi(argv[2]) : 1000},
                         {"rounds", argc > 3 ? std::stoi(argv[3]) : 3}};
  return quelo::host::run_application(
      quelo::host::load_relay_page(), [&](quelo::platform::WebWindow& window) {
        window.add_script_before_page("window.relayLoad = " + load.dump() + ";");
        window.on_document_title([](const std::string& title) {
          std::printf("title: %s\n", title.c_str());
          std::fflush(stdout);
        });
      });
}
