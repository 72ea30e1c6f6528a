// Turns the page source into what the host serves: origins filled in, the style nonce placeholder in place,
// the inline scripts' policy hashes, the Brotli-compressed bytes, and the C++ source of the asset and hash
// tables. A page is one HTML file with its script inline, or a folder: an index.html and the ES modules it loads,
// each served by its path.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelo::tools {

inline constexpr std::string_view kStyleNoncePlaceholder = "__STYLE_NONCE__";

struct Origins {
  std::string avatar_page;
  std::string avatar_api;
};

struct PreparedPage {
  std::string text;         // the page as served, before the host puts nonces in
  std::string script_hash;  // 'sha256-…' of the text between the inline script's tags
};

// Replaces the values of the AVATAR_PAGE_ORIGIN and AVATAR_API_ORIGIN constants, where the page declares
// them.
std::expected<std::string, std::string> rewrite_origins(std::string page, const Origins& origins);
// Puts nonce="__STYLE_NONCE__" on the page's one <style> element.
std::expected<std::string, std::string> mark_style_nonce(std::string page);
// The exact text between the tags of the page's one inline <script>.
std::expected<std::string_view, std::string> inline_script_text(std::string_view page);
// 'sha256-' + standard Base64 of the SHA-256 digest of `text`, quotes included.
std::string script_hash_source(std::string_view text);

std::expected<PreparedPage, std::string> prepare_page(std::string page, const Origins& origins);

// One file of a page as served: its path from the page's root ("/index.html", "/modules/main.js").
struct PreparedAsset {
  std::string key;
  std::string text;
  std::vector<std::string> script_hashes;  // HTML: one per inline script (a page of modules has none)
};

// One file of a page folder: the origin constants filled in wherever a file declares them; an HTML file gets the
// style nonce placeholder and the hash of each inline script it has.
std::expected<PreparedAsset, std::string> prepare_folder_file(std::string key, std::string text,
                                                              const Origins& origins);
// Every file under `folder` except hidden ones, keyed by its path from there; `read` lists each file read.
std::expected<std::vector<PreparedAsset>, std::string> prepare_folder(const std::filesystem::path& folder,
                                                                      const Origins& origins,
                                                                      std::vector<std::filesystem::path>& read);

std::vector<std::uint8_t> brotli_compress(std::string_view bytes);

struct StoredAsset {
  std::string key;
  std::vector<std::uint8_t> stored;  // Brotli
  std::size_t served_size = 0;
  std::vector<std::string> script_hashes;
};

// C++ source defining `const EmbeddedPage& <function_name>()` in quelo::host with these assets, for a page that
// loads the avatar's widget from `avatar_page_origin`.
std::string table_source(std::string_view function_name, std::span<const StoredAsset> assets,
                         std::string_view avatar_page_origin);

}  // namespace quelo::tools
