/*
 * Checks the Content-Security-Policy that the host sends with its page, both for the release page
 * as served and for apply_content_policy called directly. parse_header splits a header into
 * directives, so tests compare source lists rather than exact text. The served-page tests follow
 * separate loads, the module graph the page imports, and the nonces written into the text.
 */
#include "host/page/content_policy.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "host/app/app_context.h"
#include "host/page/asset_server.h"
#include "page_embedder.h"

namespace quelo::host {
namespace {

using Directives = std::map<std::string, std::vector<std::string>>;

// Splits on ';', takes the first word as the directive name and the rest as its sources, skips
// empty pieces, and fails the test on a repeated name. For example, "default-src 'none';img-src
// data:" gives default-src ['none'] and img-src [data:].
Directives parse_header(std::string_view header) {
  Directives directives;
  std::stringstream stream{std::string(header)};
  std::string directive;
  while (std::getline(stream, directive, ';')) {
    std::stringstream words(directive);
    std::string name, source;
    if (!(words >> name)) continue;
    EXPECT_FALSE(directives.contains(name)) << "directive written twice: " << name;
    auto& sources = directives[name];
    while (words >> source) sources.push_back(source);
  }
  return directives;
}

std::vector<std::string> matching(const std::vector<std::string>& sources, std::string_view prefix) {
  std::vector<std::string> found;
  for (const auto& s : sources) {
    if (s.starts_with(prefix)) found.push_back(s);
  }
  return found;
}

// Returns the digits of the first style nonce, or an empty string when there is none, so a missing
// nonce fails the expectation rather than reading an empty match.
std::string style_nonce_attribute(const std::string& page) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(page, match, std::regex(R"(<style nonce="([0-9]+)\")")))
      << "no nonce on <style>";
  return match.size() > 1 ? match[1].str() : "";
}

// The product's page as the host serves it.
class ServedPageTest : public ::testing::Test {
 protected:
  // A failed serve returns an empty ServedAsset, so the caller's later checks fail instead of
  // dereferencing nothing.
  ServedAsset serve() {
    AssetServer server{.page = release_page(), .configured_policy = kContentSecurityPolicy};
    auto served = server.serve("/");
    EXPECT_TRUE(served);
    return served ? *served : ServedAsset{};
  }
};

TEST_F(ServedPageTest, EachLoadHasItsOwnNonceMatchingItsText) {
  const ServedAsset first = serve();
  const ServedAsset second = serve();
  const std::string first_nonce = style_nonce_attribute(first.body);
  const std::string second_nonce = style_nonce_attribute(second.body);
  // Two loads of the same page must get different nonces, and each header must carry exactly the
  // nonce written into its own text.
  EXPECT_NE(first_nonce, second_nonce);
  for (const auto& [served, nonce] : {std::pair{&first, first_nonce}, std::pair{&second, second_nonce}}) {
    ASSERT_TRUE(served->content_security_policy);
    const auto style_src = parse_header(*served->content_security_policy)["style-src"];
    EXPECT_EQ(matching(style_src, "'nonce-"), std::vector<std::string>{"'nonce-" + nonce + "'"});
    EXPECT_EQ(served->body.find("__STYLE_NONCE__"), std::string::npos);
  }
}

// The page is ES modules served from the host's own origin: 'self' lets them load, and nothing else may run, not
// even a script written into the page.
TEST_F(ServedPageTest, ScriptSrcAllowsThePageModulesAndNothingElse) {
  const ServedAsset served = serve();
  ASSERT_TRUE(served.content_security_policy);
  auto header = parse_header(*served.content_security_policy);
  auto configured = parse_header(kContentSecurityPolicy);

  EXPECT_EQ(header["script-src"], std::vector<std::string>{"'self'"});
  EXPECT_FALSE(tools::inline_script_text(served.body)) << "the page has an inline script";

  // Every other directive stays as configured.
  for (const auto& [name, sources] : configured) {
    if (name != "script-src" && name != "style-src") {
      EXPECT_EQ(header[name], sources) << name;
    }
  }
  // Equal counts mean no directive was added beyond those configured.
  EXPECT_EQ(header.size(), configured.size());
}

// Each module the page loads is served by its path as JavaScript: a module answered with the page itself (the
// fallback for unknown paths) would not run.
TEST_F(ServedPageTest, EveryModuleTheServedPageLoadsIsServedAsJavaScript) {
  AssetServer server{.page = release_page(), .configured_policy = kContentSecurityPolicy};
  std::vector<std::string> pending;
  const std::regex script_tag(R"re(<script type="module" src="([^"]+)")re");
  const ServedAsset page = serve();
  for (std::sregex_iterator it(page.body.begin(), page.body.end(), script_tag), end; it != end; ++it) {
    pending.push_back((*it)[1].str());
  }
  ASSERT_EQ(pending, std::vector<std::string>{"/modules/main.js"});
  // Follows only single-quoted relative imports and exports at the start of a line, and resolves
  // them against /modules/, the folder of the entry module.
  const std::regex import_from(R"re((?:^|\n)(?:import|export)[^;'"]*?from '\./([^']+)')re");
  std::set<std::string> seen;
  while (!pending.empty()) {
    const std::string path = pending.back();
    pending.pop_back();
    // Skips paths already served, so modules that import each other still end the walk.
    if (!seen.insert(path).second) continue;
    auto served = server.serve(path);
    ASSERT_TRUE(served) << path;
    // A key equal to the path shows the module itself was found, not answered by the index.html
    // fallback.
    EXPECT_EQ(served->key, path);
    EXPECT_EQ(served->mime_type, "text/javascript") << path;
    EXPECT_FALSE(served->content_security_policy) << path;
    for (std::sregex_iterator it(served->body.begin(), served->body.end(), import_from), end; it != end; ++it) {
      pending.push_back("/modules/" + (*it)[1].str());
    }
  }
  EXPECT_GT(seen.size(), 10U);
}

TEST(ContentPolicy, EveryPlaceholderGetsItsOwnNonce) {
  // Placeholders are replaced in order, each with a fresh value from next: 7, then 8. The header
  // keeps 'unsafe-inline' and appends 'self' and both nonces.
  std::uint64_t next = 7;
  auto policed = apply_content_policy("style-src 'unsafe-inline'", "a __STYLE_NONCE__ b __STYLE_NONCE__", {},
                                      [&] { return next++; });
  EXPECT_EQ(policed.text, "a 7 b 8");
  EXPECT_EQ(policed.header, "style-src 'unsafe-inline' 'self' 'nonce-7' 'nonce-8'");
}

TEST(ContentPolicy, NonceIsAnyUnsigned64BitNumber) {
  auto policed = apply_content_policy("style-src 'self'", "__STYLE_NONCE__", {}, [] { return UINT64_MAX; });
  // The nonce is written as a decimal number, here all twenty digits of the largest 64-bit value.
  EXPECT_EQ(policed.text, "18446744073709551615");
  EXPECT_EQ(policed.header, "style-src 'self' 'nonce-18446744073709551615'");
}

TEST(ContentPolicy, HashesAndNoncesAddSelfAndMissingDirectives) {
  const std::string_view hashes[] = {"'sha256-abc='"};
  // Existing directives keep their order, with separators rewritten as '; '. script-src is
  // appended for the hash and style-src for the nonce, each led by 'self'.
  auto policed =
      apply_content_policy("default-src 'none';img-src data:", "__STYLE_NONCE__", hashes, [] { return 5; });
  EXPECT_EQ(policed.header,
            "default-src 'none'; img-src data:; script-src 'self' 'sha256-abc='; style-src 'self' 'nonce-5'");
}

TEST(ContentPolicy, NothingToAddLeavesThePolicyAsConfigured) {
  // With no placeholder and no hashes there is nothing to add, so the header equals the configured
  // policy.
  auto policed = apply_content_policy(kContentSecurityPolicy, "plain page", {});
  EXPECT_EQ(policed.header, kContentSecurityPolicy);
  EXPECT_EQ(policed.text, "plain page");
}

TEST(ContentPolicy, RandomNoncesDiffer) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 100; ++i) seen.insert(random_nonce());
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace quelo::host
