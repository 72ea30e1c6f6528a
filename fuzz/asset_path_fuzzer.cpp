// The asset path resolver over arbitrary request paths: it never crashes, always answers with one of the page's
// assets or the named error, and everything it answers or notes is valid UTF-8.
#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "host/page/asset_server.h"

using quelo::fuzz::check;
using quelo::fuzz::is_utf8;

namespace {

// One stored asset: the request key it is found under, its uncompressed text, and whether its
// stored bytes are replaced by a broken stream.
struct Source {
  std::string key;
  std::string text;
  bool corrupt = false;  // stored bytes that are no Brotli stream: the server must treat them as missing
};

// A function-local static, so both stored pages and `source_of` read the same list, and the
// pointers `source_of` returns stay valid for the whole run.
const std::vector<Source>& sources() {
  static const std::vector<Source> list = {
      {"/index.html", "<style nonce=\"__STYLE_NONCE__\">p{}</style><script>go()</script>"
                      "<style nonce=\"__STYLE_NONCE__\"></style>"},
      {"/docs/index.html", "<p>docs</p>"},
      {"/about.html", "<p>about __STYLE_NONCE__</p>"},
      {"/app.js", "go = () => 1;"},
      {"/caf\xC3\xA9.txt", "accented"},
      {"/broken.css", "", true},
  };
  return list;
}

// All buffers are compressed in the first loop and only then paired with assets in the second, so
// no later `push_back` into `bytes` can move a buffer an asset was built from.
struct StoredPage {
  std::vector<std::vector<unsigned char>> bytes;
  std::vector<quelo::host::EmbeddedAsset> assets;
  std::vector<std::string_view> hashes{"'sha256-AAAA'"};
  std::vector<quelo::host::PolicyHashes> policy_hashes;
  quelo::host::EmbeddedPage page;

  // With `with_index` false, `/index.html` is left out, so the second page answers the same
  // requests without an index.
  explicit StoredPage(bool with_index) {
    for (const Source& source : sources()) {
      if (!with_index && source.key == "/index.html") continue;
      // Sized to Brotli's worst case plus slack. `size` goes in as the capacity and comes back as
      // the written length, which the resize then keeps.
      std::vector<unsigned char> stored(BrotliEncoderMaxCompressedSize(source.text.size()) + 16);
      std::size_t size = stored.size();
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, source.text.size(),
                            reinterpret_cast<const std::uint8_t*>(source.text.data()), &size, stored.data());
      stored.resize(size);
      // The stored length stays `text.size()` (0 for `/broken.css`), while the bytes are four that
      // no Brotli decoder accepts.
      if (source.corrupt) stored = {0xFF, 0x00, 0x12, 0x34};
      bytes.push_back(std::move(stored));
    }
    // Both loops skip the same entry, so `at` walks `bytes` in the order the first loop filled it.
    std::size_t at = 0;
    for (const Source& source : sources()) {
      if (!with_index && source.key == "/index.html") continue;
      assets.push_back({source.key, bytes[at++], source.text.size()});
    }
    // Only `/index.html` is given script hashes for its policy.
    policy_hashes.push_back({"/index.html", hashes});
    page = {assets, policy_hashes, {}};
  }
};

const Source* source_of(std::string_view key) {
  for (const Source& source : sources())
    if (source.key == key) return &source;
  return nullptr;
}

// A fresh server per request, so `notes` holds only this request's notes, and nonces count up from
// 1.
void check_answer(const quelo::host::EmbeddedPage& page, std::string_view request) {
  std::vector<std::string> notes;
  std::uint64_t nonce = 0;
  const quelo::host::AssetServer server{.page = page,
                                        .configured_policy = "default-src 'self'",
                                        .note = [&](std::string_view note) { notes.emplace_back(note); },
                                        .next_nonce = [&] { return ++nonce; }};
  // Resolved apart from `serve`, so a miss can be checked against the exact path it must name.
  const std::string path = quelo::host::asset_path_of(request);
  check(is_utf8(path), "the asset path is valid UTF-8", path);

  const auto served = server.serve(request);
  for (const auto& note : notes) check(is_utf8(note), "a note is valid UTF-8", note);
  if (!served) {
    check(served.error() == "asset not found: " + path, "a miss is the named error", served.error());
    check(is_utf8(served.error()), "the error is valid UTF-8", served.error());
    return;
  }
  // Any answer has to map back to a readable source, so the corrupt asset must come out as a miss.
  const Source* source = source_of(served->key);
  check(source != nullptr && !source->corrupt, "the answer is a stored, readable asset", served->key);
  check(!served->mime_type.empty(), "an answer has a type", served->key);
  if (served->key.ends_with(".html")) {
    check(served->content_security_policy.has_value(), "a page comes with its policy", served->key);
    check(served->body.find("__STYLE_NONCE__") == std::string::npos, "every placeholder is replaced", served->body);
  } else {
    check(served->body == source->text, "an asset is served as stored", served->key);
    check(!served->content_security_policy, "only pages carry a policy", served->key);
  }
}

}  // namespace

// Both pages are built once and reused, and every input is checked against both.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const StoredPage full(true);
  static const StoredPage without_index(false);
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  check_answer(full.page, request);
  check_answer(without_index.page, request);
  return 0;
}
