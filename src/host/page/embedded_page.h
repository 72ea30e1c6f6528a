// The page compiled into the program: Brotli-compressed assets keyed by path, and the script hashes of each.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quelo::host {

struct EmbeddedAsset {
  std::string_view key;  // "/index.html"
  std::span<const unsigned char> stored;
  std::size_t served_size;
};

struct PolicyHashes {
  std::string_view key;
  std::span<const std::string_view> script_hashes;  // "'sha256-…'"
};

struct EmbeddedPage {
  std::span<const EmbeddedAsset> assets;
  std::span<const PolicyHashes> hashes;
  // Where this page loads the avatar's widget from (the build's setting, or a test build's stand-in service): the
  // host gives that frame, and no other, the microphone.
  std::string_view avatar_page_origin;
};

// dist/index.html, as the build prepared it.
const EmbeddedPage& release_page();

}  // namespace quelo::host
