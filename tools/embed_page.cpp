// Build step: embed-page --input PAGE --output SOURCE --function NAME --page-origin O --api-origin O [--key
// /index.html]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "page_embedder.h"

int main(int argc, char** argv) {
  std::map<std::string, std::string> options{{"--key", "/index.html"}};
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  for (const char* required : {"--input", "--output", "--function", "--page-origin", "--api-origin"}) {
    if (!options.contains(required)) {
      std::cerr << "embed-page: missing " << required << "\n";
      return 2;
    }
  }
  const std::string& input = options["--input"];
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::cerr << "embed-page: cannot read " << input << "\n";
    return 1;
  }
  std::ostringstream page;
  page << in.rdbuf();

  auto prepared = quelo::tools::prepare_page(page.str(), {options["--page-origin"], options["--api-origin"]});
  if (!prepared) {
    std::cerr << "embed-page: " << input << ": " << prepared.error() << "\n";
    return 1;
  }
  const auto stored = quelo::tools::brotli_compress(prepared->text);
  const std::string source = quelo::tools::table_source(options["--function"], options["--key"], stored,
                                                        prepared->text.size(), prepared->script_hash);
  std::ofstream out(options["--output"], std::ios::binary | std::ios::trunc);
  out << source;
  if (!out.flush()) {
    std::cerr << "embed-page: cannot write " << options["--output"] << "\n";
    std::remove(options["--output"].c_str());
    return 1;
  }
  std::cout << "embed-page: " << input << ": " << stored.size() << " bytes stored, " << prepared->text.size()
            << " bytes served\n";
  return 0;
}
