// The released host serving the product's page built against the stand-in avatar service (its avatar origins
// point at a loopback port), for end-to-end tests, the first-speak benchmark and screenshots.
//   quelo_standins_host [--script FILE]...
// Each FILE runs in the page before the page's own script (tests use it to observe the document). Every
// change of the document's title is printed on stdout as "title: <text>".
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/app/entry.h"
#include "platform/web_window.h"

namespace quelo::host {
const EmbeddedPage& standins_page();
}

int main(int argc, char** argv) {
  std::vector<std::string> scripts;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--script" || i + 1 >= argc) {
      std::fprintf(stderr, "usage: quelo_standins_host [--script FILE]...\n");
      return 2;
    }
    std::ifstream file(argv[++i], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    std::ostringstream text;
    text << file.rdbuf();
    scripts.push_back(text.str());
  }
  return quelo::host::run_application(quelo::host::standins_page(), [&](quelo::platform::WebWindow& window) {
    for (const auto& script : scripts) window.add_script_before_page(script);
    window.on_document_title([](const std::string& title) {
      std::printf("title: %s\n", title.c_str());
      std::fflush(stdout);
    });
  });
}
