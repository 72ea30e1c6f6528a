// Build step: embed-page --input PAGE --output SOURCE --function NAME --page-origin O --api-origin O
// [--key /index.html] [--depfile FILE]
// PAGE is one HTML file (served under --key) or a folder holding index.html and the modules it loads (each file
// served by its path from there). The depfile names every file read, so the build runs the step again when any
// of them changes.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "page_embedder.h"

namespace {

// Make syntax: spaces and '#' escaped, '$' doubled.
std::string depfile_path(const std::filesystem::path& path) {
  std::string escaped;
  for (char c : path.string()) {
    if (c == ' ' || c == '#') escaped += '\\';
    if (c == '$') escaped += '$';
    escaped += c;
  }
  return escaped;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  namespace tools = quelo::tools;
  std::map<std::string, std::string> options{{"--key", "/index.html"}};
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  for (const char* required : {"--input", "--output", "--function", "--page-origin", "--api-origin"}) {
    if (!options.contains(required)) {
      std::cerr << "embed-page: missing " << required << "\n";
      return 2;
    }
  }
  const std::string& input = options["--input"];
  const tools::Origins origins{options["--page-origin"], options["--api-origin"]};
  std::vector<tools::StoredAsset> assets;
  std::vector<fs::path> read;
  std::size_t served = 0;
  const auto store = [&](std::string key, const std::string& text, std::vector<std::string> hashes) {
    served += text.size();
    assets.push_back({.key = std::move(key),
                      .stored = tools::brotli_compress(text),
                      .served_size = text.size(),
                      .script_hashes = std::move(hashes)});
  };

  if (fs::is_directory(input)) {
    auto prepared = tools::prepare_folder(input, origins, read);
    if (!prepared) {
      std::cerr << "embed-page: " << prepared.error() << "\n";
      return 1;
    }
    for (auto& asset : *prepared) store(std::move(asset.key), asset.text, std::move(asset.script_hashes));
    // A file added to or removed from a folder of the page changes that folder.
    const std::size_t files = read.size();
    for (std::size_t i = 0; i < files; ++i) read.push_back(read[i].parent_path());
  } else {
    std::ifstream in(input, std::ios::binary);
    if (!in) {
      std::cerr << "embed-page: cannot read " << input << "\n";
      return 1;
    }
    std::ostringstream page;
    page << in.rdbuf();
    read.push_back(input);
    auto prepared = tools::prepare_page(page.str(), origins);
    if (!prepared) {
      std::cerr << "embed-page: " << input << ": " << prepared.error() << "\n";
      return 1;
    }
    store(options["--key"], prepared->text, {prepared->script_hash});
  }

  const std::string source = tools::table_source(options["--function"], assets, origins.avatar_page);
  std::ofstream out(options["--output"], std::ios::binary | std::ios::trunc);
  out << source;
  if (!out.flush()) {
    std::cerr << "embed-page: cannot write " << options["--output"] << "\n";
    std::remove(options["--output"].c_str());
    return 1;
  }
  if (options.contains("--depfile")) {
    std::ofstream depfile(options["--depfile"], std::ios::trunc);
    depfile << depfile_path(options["--output"]) << ":";
    std::ranges::sort(read);
    const auto [first, last] = std::ranges::unique(read);
    read.erase(first, last);
    for (const auto& path : read) depfile << " \\\n  " << depfile_path(fs::absolute(path));
    depfile << "\n";
  }
  std::size_t stored = 0;
  for (const auto& asset : assets) stored += asset.stored.size();
  std::cout << "embed-page: " << input << ": " << assets.size() << " files, " << stored << " bytes stored, "
            << served << " bytes served\n";
  return 0;
}
