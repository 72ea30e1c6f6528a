/*
 * Checks the page embedder, the build step that prepares the host's page. prepare_page requires
 * exactly one inline script, hashes it, marks the style element for a per-load nonce and rewrites
 * the two origin constants. prepare_folder does the same across a folder of files, and the stored
 * compressed bytes must decompress back to the page. The last test runs the built program, which
 * writes a table of assets and, for a folder, a depfile naming every file it read.
 */
#include "page_embedder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/page/brotli_decode.h"

namespace quelo::tools {
namespace {

// The origins the page's constants are written with, passed where a test does not care about the
// rewrite.
const Origins kOrigins{"https://app.morvelan.com", "https://api.morvelan.com"};

// Wraps a body in a page with exactly one style element, so only the script rules decide each
// case.
std::string page_with(std::string_view body) {
  return "<!DOCTYPE html><html><head><style>p{}</style></head><body>" + std::string(body) + "</body></html>";
}

// Only scripts without src count as inline, and the tag is matched in any letter case. Scripts
// inside comments are ignored, and a '<script>' string inside script text starts no second
// element; a missing close tag is its own error.
TEST(PageEmbedder, RequiresExactlyOneInlineScript) {
  const struct {
    std::string_view body;
    std::string_view error;  // empty: accepted
  } cases[] = {
      {"<p>no script</p>", "the page must have exactly one inline <script> element; found 0"},
      {"<script>a()</script><script>b()</script>",
       "the page must have exactly one inline <script> element; found 2"},
      {"<SCRIPT>a()</SCRIPT><script type=module>b()</script>",
       "the page must have exactly one inline <script> element; found 2"},
      {"<script src=\"x.js\"></script>", "the page must have exactly one inline <script> element; found 0"},
      {"<script src=x.js></script><script>a()</script>", ""},
      {"<!-- <script>old()</script> --><script>a()</script>", ""},
      {"<script>const tag = '<script>'; a()</script>", ""},
      {"<script>a()", "<script> element without </script>"},
  };
  for (const auto& c : cases) {
    auto prepared = prepare_page(page_with(c.body), kOrigins);
    if (c.error.empty()) {
      EXPECT_TRUE(prepared) << c.body << ": " << prepared.error();
    } else {
      ASSERT_FALSE(prepared) << c.body;
      EXPECT_EQ(prepared.error(), c.error) << c.body;
    }
  }
}

TEST(PageEmbedder, HashesTheExactScriptText) {
  // SHA-256 of the empty text, in standard Base64.
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // The script text is a view into the page, so the page must outlive it.
  const std::string page = page_with("<script>\n  go();\n</script>");
  // The text between the tags is kept byte for byte, leading and trailing whitespace included.
  auto script = inline_script_text(page);
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, "\n  go();\n");
}

TEST(PageEmbedder, OneChangedByteChangesTheHash) {
  auto before = prepare_page(page_with("<script>start(1);</script>"), kOrigins);
  auto after = prepare_page(page_with("<script>start(2);</script>"), kOrigins);
  auto spaced = prepare_page(page_with("<script>start(1); </script>"), kOrigins);
  ASSERT_TRUE(before && after && spaced);
  EXPECT_NE(before->script_hash, after->script_hash);
  // The hash covers the exact bytes, so even one added space changes it.
  EXPECT_NE(before->script_hash, spaced->script_hash);
  EXPECT_EQ(before->script_hash, script_hash_source("start(1);"));
}

// The placeholder goes in as the first attribute. A nonce already present is replaced whatever its
// quoting, the placeholder itself is left alone, and a page with no style element or with two is
// refused.
TEST(PageEmbedder, PutsTheNoncePlaceholderOnTheStyleElement) {
  const struct {
    std::string_view page;
    std::string_view marked;
  } cases[] = {
      {"<style>p{}</style>", "<style nonce=\"__STYLE_NONCE__\">p{}</style>"},
      {"<style media=\"all\">p{}</style>", "<style nonce=\"__STYLE_NONCE__\" media=\"all\">p{}</style>"},
      {"<style nonce=\"__STYLE_NONCE__\">p{}</style>", "<style nonce=\"__STYLE_NONCE__\">p{}</style>"},
      {"<style nonce='old' id=s>p{}</style>", "<style nonce=\"__STYLE_NONCE__\" id=s>p{}</style>"},
  };
  for (const auto& c : cases) {
    auto marked = mark_style_nonce(std::string(c.page) + "<script>a()</script>");
    ASSERT_TRUE(marked) << c.page;
    EXPECT_EQ(*marked, std::string(c.marked) + "<script>a()</script>");
  }
  EXPECT_FALSE(mark_style_nonce("<p>no style</p>"));
  EXPECT_FALSE(mark_style_nonce("<style></style><style></style>"));
}

TEST(PageEmbedder, RewritesTheOriginConstants) {
  const std::string script =
      "<script>\nconst AVATAR_PAGE_ORIGIN = 'https://app.morvelan.com';\n"
      "const AVATAR_API_ORIGIN = 'https://api.morvelan.com';\n</script>";
  // Both constants are rewritten from the release origins to the ones given.
  auto prepared = prepare_page(page_with(script), {"http://127.0.0.1:8123", "http://localhost:9000"});
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_NE(prepared->text.find("const AVATAR_PAGE_ORIGIN = 'http://127.0.0.1:8123';"), std::string::npos);
  EXPECT_NE(prepared->text.find("const AVATAR_API_ORIGIN = 'http://localhost:9000';"), std::string::npos);
  // The hash is that of the script as served, after the rewrite.
  auto served_script = inline_script_text(prepared->text);
  ASSERT_TRUE(served_script);
  EXPECT_EQ(prepared->script_hash, script_hash_source(*served_script));

  // Each refused origin either breaks out of its quoted string, carries a path, uses a script
  // scheme or is empty.
  for (std::string_view bad :
       {"https://x.com';alert(1);'", "https://x.com/path", "javascript:alert(1)", ""}) {
    EXPECT_FALSE(prepare_page(page_with(script), {std::string(bad), kOrigins.avatar_api})) << bad;
  }
}

TEST(PageEmbedder, StoredBytesDecompressToTheServedPage) {
  const std::string text = page_with("<script>" + std::string(5000, 'x') + "</script>");
  const auto stored = brotli_compress(text);
  // Five thousand repeated bytes must compress to under a tenth of the text's length.
  EXPECT_LT(stored.size(), text.size() / 10);
  auto restored = host::brotli_decompress(stored, text.size());
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, text);
  // Half a stream, decompressed without an expected size, must fail rather than return partial
  // text.
  auto truncated = host::brotli_decompress(std::span(stored).first(stored.size() / 2));
  EXPECT_FALSE(truncated);
}

// A scratch folder of files, removed again at the end of the test.
class PageFolder {
 public:
  // The folder is named by process id so parallel test processes do not share it, and it is
  // emptied first to drop anything an earlier run left.
  PageFolder() : root_(std::filesystem::temp_directory_path() / ("page-folder-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(root_);
  }
  ~PageFolder() { std::filesystem::remove_all(root_); }
  void write(const std::string& relative, std::string_view text) const {
    const auto file = root_ / relative;
    // Parent folders are created so a test can write a nested path in one call.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// A page with one module script and no inline script, so its policy needs no script hash.
constexpr std::string_view kModulePage =
    "<!DOCTYPE html><html><head><style>p{}</style></head><body><p>hi</p>"
    "<script type=\"module\" src=\"/modules/main.js\"></script></body></html>";

TEST(PageEmbedder, ServesEveryFileOfAPageFolderByItsPath) {
  PageFolder folder;
  folder.write("index.html", kModulePage);
  folder.write("modules/main.js", "import { AVATAR_PAGE_ORIGIN } from './origins.js';\n");
  folder.write("modules/origins.js",
               "export const AVATAR_PAGE_ORIGIN = 'https://app.morvelan.com';\n"
               "export const AVATAR_API_ORIGIN = 'https://api.morvelan.com';\n");
  // Bytes that are no text keep every byte, even where they look like an origin constant.
  const std::string picture = std::string("\x89PNG\0", 5) + "const AVATAR_PAGE_ORIGIN = 'https://x.example';";
  folder.write("icons/picture.png", picture);
  folder.write(".editor/state.js", "hidden");
  folder.write("modules/.main.js.swp", "hidden");

  std::vector<std::filesystem::path> read;
  auto assets = prepare_folder(folder.root(), {"http://127.0.0.1:8123", "http://localhost:9000"}, read);
  ASSERT_TRUE(assets) << assets.error();
  std::vector<std::string> keys;
  for (const auto& asset : *assets) keys.push_back(asset.key);
  // Files and folders whose names begin with a dot are skipped, and the expected keys are in
  // lexicographic order, which puts index.html second, after the icons folder.
  EXPECT_EQ(keys, (std::vector<std::string>{"/icons/picture.png", "/index.html", "/modules/main.js",
                                            "/modules/origins.js"}));
  // Only the four served files are reported as read.
  EXPECT_EQ(read.size(), 4U);

  const auto& page = (*assets)[1];
  EXPECT_NE(page.text.find("<style nonce=\"__STYLE_NONCE__\">"), std::string::npos);
  EXPECT_TRUE(page.script_hashes.empty()) << "a page of modules has no inline script to allow";
  EXPECT_EQ((*assets)[0].text, picture);
  // main.js only imports the constant, so it has no literal to rewrite and stays as written;
  // origins.js holds the literals and gets the given origins.
  EXPECT_EQ((*assets)[2].text, "import { AVATAR_PAGE_ORIGIN } from './origins.js';\n");
  EXPECT_EQ((*assets)[3].text,
            "export const AVATAR_PAGE_ORIGIN = 'http://127.0.0.1:8123';\n"
            "export const AVATAR_API_ORIGIN = 'http://localhost:9000';\n");
}

TEST(PageEmbedder, AFolderPageIsCheckedAsASingleFilePageIs) {
  const struct {
    std::string_view name;
    std::string_view index;  // empty: no index.html
    std::string_view error;  // empty: accepted
  } cases[] = {
      {"no index.html", "", "has no index.html"},
      {"two style elements", "<style></style><style></style>", "exactly one <style> element; found 2"},
      {"an unterminated script", "<style></style><script>a()", "<script> element without </script>"},
      {"an origin that would break out of its string", "<style></style>", "must be an origin"},
  };
  for (const auto& c : cases) {
    PageFolder folder;
    if (!c.index.empty()) folder.write("index.html", c.index);
    folder.write("modules/origins.js", "export const AVATAR_PAGE_ORIGIN = 'https://app.morvelan.com';\n");
    // Only the origin case swaps in an origin that would close its string early. The other cases
    // use the release origins, so their error comes from the page.
    const Origins origins = c.name.starts_with("an origin") ? Origins{"https://x.com';alert(1);'", "https://b.example"}
                                                            : kOrigins;
    std::vector<std::filesystem::path> read;
    auto assets = prepare_folder(folder.root(), origins, read);
    ASSERT_FALSE(assets) << c.name;
    EXPECT_NE(assets.error().find(c.error), std::string::npos) << c.name << ": " << assets.error();
  }
  // An inline script a folder page does have is allowed by its own hash, and by nothing broader.
  auto inline_page = prepare_folder_file("/index.html", page_with("<script>go()</script>"), kOrigins);
  ASSERT_TRUE(inline_page) << inline_page.error();
  EXPECT_EQ(inline_page->script_hashes, std::vector<std::string>{script_hash_source("go()")});
}

// The build step itself: a page it refuses fails the build with the reason, and writes no table.
TEST(PageEmbedderProgram, FailsTheBuildOnABadPageAndSaysWhy) {
  // Each process uses its own scratch folder, which is removed at the end.
  const auto dir = std::filesystem::temp_directory_path() / ("embed-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto page = dir / "index.html";
  const auto output = dir / "table.cpp";
  const auto log = dir / "log.txt";
  const auto run = [&](std::string_view body) {
    std::ofstream(page) << page_with(body);
    // The output is removed before each run, so the check that a refused page writes no table
    // cannot pass on a file from an earlier run.
    std::filesystem::remove(output);
    const std::string command = std::string(QUELO_EMBED_PAGE_BIN) + " --input " + page.string() +
                                " --output " + output.string() +
                                " --function test_page --page-origin https://a.example" +
                                " --api-origin https://b.example >" + log.string() + " 2>&1";
    // std::system returns the shell's status, which is non-zero when the program fails. Both
    // stdout and stderr go to the log, so the reason can be searched.
    return std::system(command.c_str());
  };
  const auto log_text = [&] {
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    return text.str();
  };

  EXPECT_NE(run("<script>a()</script><script>b()</script>"), 0);
  EXPECT_NE(log_text().find("exactly one inline <script> element; found 2"), std::string::npos) << log_text();
  EXPECT_FALSE(std::filesystem::exists(output));

  EXPECT_NE(run("<p>none</p>"), 0);
  EXPECT_NE(log_text().find("found 0"), std::string::npos) << log_text();

  // A page with one inline script succeeds, and the table defines the function named by --function
  // and carries that script's hash.
  EXPECT_EQ(run("<script>a()</script>"), 0) << log_text();
  std::stringstream table;
  table << std::ifstream(output).rdbuf();
  EXPECT_NE(table.str().find("const EmbeddedPage& test_page()"), std::string::npos);
  EXPECT_NE(table.str().find(script_hash_source("a()")), std::string::npos);
  // The host gives the microphone to the widget's origin the page was built for, not to the release build's.
  EXPECT_NE(table.str().find("page{kAssets, kHashes, \"https://a.example\"}"), std::string::npos) << table.str();

  // A folder: every file in the table under its path, every file read named in the depfile.
  const auto folder = dir / "page";
  std::filesystem::create_directories(folder / "modules");
  std::ofstream(folder / "index.html") << kModulePage;
  std::ofstream(folder / "modules" / "main.js") << "export const x = 1;\n";
  // With --depfile the program also writes a dependency file whose first entry is the output
  // followed by a colon.
  const std::string folder_command = std::string(QUELO_EMBED_PAGE_BIN) + " --input " + folder.string() +
                                     " --output " + output.string() + " --depfile " + output.string() + ".d" +
                                     " --function folder_page --page-origin https://a.example" +
                                     " --api-origin https://b.example >" + log.string() + " 2>&1";
  ASSERT_EQ(std::system(folder_command.c_str()), 0) << log_text();
  std::stringstream folder_table, depfile;
  folder_table << std::ifstream(output).rdbuf();
  depfile << std::ifstream(output.string() + ".d").rdbuf();
  EXPECT_NE(folder_table.str().find("{\"/index.html\", kStored"), std::string::npos) << folder_table.str();
  EXPECT_NE(folder_table.str().find("{\"/modules/main.js\", kStored"), std::string::npos);
  EXPECT_TRUE(depfile.str().starts_with(output.string() + ":")) << depfile.str();
  // Each input appears after a space, and the modules folder itself is listed along with its
  // files.
  for (const auto& file : {folder / "index.html", folder / "modules" / "main.js", folder / "modules"}) {
    EXPECT_NE(depfile.str().find(" " + file.string()), std::string::npos) << file << " in " << depfile.str();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quelo::tools
