/*
 * Checks how the host turns a request path into an asset path, and how AssetServer picks,
 * decompresses and stamps the asset it answers with. The fixture stores each text
 * brotli-compressed beside its original length. server() builds a fresh EmbeddedPage over those
 * assets, with a fixed nonce of 42 and a sink that collects notes, so each test can compare the
 * served body, type and policy header and the note left by every fallback tried.
 */
#include "host/page/asset_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_embedder.h"

namespace quelo::host {
namespace {

// Percent escapes are decoded to UTF-8, and bytes that do not form valid UTF-8 become U+FFFD. A
// lone lead byte, a lead byte followed by a plain character, or a cut-off sequence each give one
// replacement character, while the three encoded bytes of a surrogate give three.
TEST(AssetPath, RequestPathsBecomeAssetPaths) {
  const struct {
    std::string_view request;
    std::string_view asset;
  } cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/settings/", "settings"},  // one trailing slash goes
      {"/docs//", "docs/"},        // only one
      {"//twice", "/twice"},       // one leading slash goes
      {"/a%20b", "a b"},
      {"/%E2%82%AC", "\u20AC"},
      {"/%e2%82%ac", "\u20AC"},  // lower-case hex too
      {"/%FF", "\uFFFD"},
      {"/%C3", "\uFFFD"},
      {"/%C3x", "\uFFFDx"},
      {"/%E2%82", "\uFFFD"},                 // a cut-off sequence is one replacement character
      {"/%ED%A0%80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is not UTF-8
      {"/%ZZ%4", "%ZZ%4"},                   // not an escape: kept
      {"/%2F", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_path_of(c.request), c.asset) << "request " << c.request;
}

// A page of several assets, built the way the build builds them.
class AssetServerTest : public ::testing::Test {
 protected:
  struct Stored {
    std::string key;
    std::vector<std::uint8_t> bytes;
    std::size_t size;
  };

  // Stores the text compressed and records its uncompressed length beside it.
  void add(std::string key, std::string text) {
    auto bytes = tools::brotli_compress(text);
    stored_.push_back({std::move(key), std::move(bytes), text.size()});
  }
  void add_raw(std::string key, std::vector<std::uint8_t> bytes) {
    stored_.push_back({std::move(key), bytes, 1});
  }

  // Rebuilds the asset list on every call, so assets added after an earlier call are included.
  // Every server it returns writes its notes into notes_ and draws the nonce 42.
  AssetServer server() {
    assets_.clear();
    for (const auto& s : stored_) assets_.push_back({s.key, s.bytes, s.size});
    page_ = {assets_, hashes_, {}};
    return AssetServer{.page = page_,
                       .configured_policy = "default-src 'self'; style-src 'self'",
                       .note = [this](std::string_view note) { notes_.emplace_back(note); },
                       .next_nonce = [] { return 42; }};
  }

  std::vector<Stored> stored_;
  std::vector<EmbeddedAsset> assets_;
  std::vector<PolicyHashes> hashes_;
  EmbeddedPage page_;
  std::vector<std::string> notes_;
};

// With index.html as the only asset, every request falls through to it, even undecodable or
// trailing-slash paths. The placeholder on the style element becomes the fixed nonce 42.
TEST_F(AssetServerTest, EveryPathOfTheOriginGetsTheOnlyPage) {
  add("/index.html", "<style nonce=\"__STYLE_NONCE__\"></style>page");
  for (std::string_view path : {"/", "/index.html", "/settings", "/a/b/c.js", "/%FF", "/index.html/"}) {
    auto served = server().serve(path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->key, "/index.html") << path;
    EXPECT_EQ(served->body, "<style nonce=\"42\"></style>page") << path;
    EXPECT_EQ(served->mime_type, "text/html") << path;
    EXPECT_TRUE(served->content_security_policy) << path;
  }
}

// Lookup tries the asset path itself, then name.html, then name/index.html, then index.html, and
// writes a note as it turns to each fallback whether or not that fallback exists. /docs/ loses its
// slash and misses docs; it notes docs.html and misses it, then notes docs/index.html and finds
// it.
TEST_F(AssetServerTest, FallbacksComeInOrderWithTheirNotes) {
  add("/index.html", "home");
  add("/about.html", "about");
  add("/docs/index.html", "docs");
  add("/data.json", "{}");
  const struct {
    std::string_view request;
    std::string_view body;
    std::vector<std::string> notes;
  } cases[] = {
      {"/", "home", {}},
      {"/data.json", "{}", {}},
      {"/about", "about", {"Asset `about` not found; fallback to about.html"}},
      {"/docs/",
       "docs",
       {"Asset `docs` not found; fallback to docs.html",
        "Asset `docs` not found; fallback to docs/index.html"}},
      {"/nothing",
       "home",
       {"Asset `nothing` not found; fallback to nothing.html",
        "Asset `nothing` not found; fallback to nothing/index.html",
        "Asset `nothing` not found; fallback to index.html"}},
  };
  for (const auto& c : cases) {
    notes_.clear();
    auto served = server().serve(c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->body, c.body) << c.request;
    EXPECT_EQ(notes_, c.notes) << c.request;
  }
}

TEST_F(AssetServerTest, OnlyHtmlGetsAPolicy) {
  add("/index.html", "home");
  add("/data.json", "{\"a\":1}");
  auto served = server().serve("/data.json");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->mime_type, "application/json");
  EXPECT_EQ(served->body, "{\"a\":1}");
  EXPECT_FALSE(served->content_security_policy);
}

// Bytes stored under about.html that fail to decompress are treated like an absent asset, so
// /about goes on through the later fallbacks to index.html.
TEST_F(AssetServerTest, UndecodableDataCountsAsMissing) {
  add_raw("/about.html", {0x1b, 0xff, 0x00, 0x42});
  add("/index.html", "home");
  auto served = server().serve("/about");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->key, "/index.html");
  EXPECT_EQ(served->body, "home");
}

// Without index.html the last fallback misses too, and the error names the decoded asset path, not
// the raw request.
TEST_F(AssetServerTest, NoAssetAnswersWithTheNameOfThePath) {
  add("/other.html", "other");
  auto served = server().serve("/missing%20page");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "asset not found: missing page");
}

}  // namespace
}  // namespace quelo::host
