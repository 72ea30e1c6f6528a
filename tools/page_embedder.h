// Turns the page source into what the host serves: origins filled in, the style nonce placeholder in place,
// the inline script's policy hash, the Brotli-compressed bytes, and the C++ source of the asset and hash
// tables.
#pragma once

#include <cstdint>
#include <expected>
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

std::vector<std::uint8_t> brotli_compress(std::string_view bytes);

// C++ source defining `const EmbeddedPage& <function_name>()` in quelo::host with one asset under `key`.
std::string table_source(std::string_view function_name, std::string_view key,
                         const std::vector<std::uint8_t>& stored, std::size_t served_size,
                         std::string_view script_hash);

}  // namespace quelo::tools
