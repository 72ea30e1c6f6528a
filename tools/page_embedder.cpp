/*
 * Prepares web page files for embedding in the host binary and prints a C++ source holding them.
 * Each text file has two origin constants rewritten, each HTML page gets a nonce placeholder on
 * its single style element, and each inline script is hashed into the quoted 'sha256-…' form a
 * Content Security Policy uses. A small scanner (raw_text_elements with read_element) finds script
 * and style elements outside comments as offsets into the page, and each step re-scans because
 * edits shift those offsets. prepare_page handles one file, prepare_folder feeds a folder's files
 * through prepare_folder_file, and table_source turns the compressed StoredAsset records into
 * tables.
 */
#include "page_embedder.h"

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <optional>
#include <regex>

namespace quelo::tools {
namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 127, which are negative as
// char.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
// HTML whitespace only, so a vertical tab is not a separator here.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Only the page side is lowered, so the prefix must already be lower case; the min guard makes an
// offset past the end, e.g. 10 in an 8-byte text, leave 0 bytes and fail.
bool starts_with_ci(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - std::min(at, text.size()) < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

// Returns npos when the needle is longer than what remains after from.
std::size_t find_ci(std::string_view text, std::size_t from, std::string_view needle) {
  for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (starts_with_ci(text, at, needle)) return at;
  }
  return std::string_view::npos;
}

struct Attribute {
  std::string name;       // lower case
  std::size_t begin = 0;  // where the attribute starts in the page
  // begin and end let mark_style_nonce overwrite the whole attribute in place.
  std::size_t end = 0;    // one past its value (or its name when it has none)
  // Empty for a bare attribute such as async, which differs from an empty value written x="".
  std::optional<std::string> value;
};

// A raw-text element (<script> or <style>) found outside comments and outside other raw-text elements.
struct RawTextElement {
  std::string name;
  std::size_t tag_begin = 0;      // at '<'
  std::size_t name_end = 0;       // just after the element name
  std::size_t content_begin = 0;  // just after the start tag's '>'
  std::size_t content_end = 0;    // at the closing tag's '<'
  std::vector<Attribute> attributes;

  // Compares against lowered names, so the argument must be lower case.
  bool has(std::string_view attribute) const {
    return std::ranges::any_of(attributes, [&](const Attribute& a) { return a.name == attribute; });
  }
};

// Expects at on the '<' of an already matched name; parses attributes up to '>' and ends the
// content at the first "</name" in any case, even one inside a script string.
std::expected<RawTextElement, std::string> read_element(std::string_view page, std::size_t at,
                                                        std::string name) {
  RawTextElement element;
  element.name = name;
  element.tag_begin = at;
  element.name_end = at + 1 + name.size();
  std::size_t i = element.name_end;
  while (true) {
    while (i < page.size() && (is_space(page[i]) || page[i] == '/')) ++i;
    if (i >= page.size()) return std::unexpected("unterminated <" + name + "> tag");
    if (page[i] == '>') break;
    Attribute attribute;
    attribute.begin = i;
    // The name stops at whitespace, '=', '>' or '/', and is lowered as it is copied.
    while (i < page.size() && !is_space(page[i]) && page[i] != '=' && page[i] != '>' && page[i] != '/') {
      attribute.name += lower(page[i++]);
    }
    std::size_t after_name = i;
    while (i < page.size() && is_space(page[i])) ++i;
    if (i < page.size() && page[i] == '=') {
      ++i;
      while (i < page.size() && is_space(page[i])) ++i;
      if (i < page.size() && (page[i] == '"' || page[i] == '\'')) {
        const char quote = page[i];
        // A quoted value runs to the same quote character, so a '>' inside quotes does not end the
        // tag.
        const std::size_t close = page.find(quote, i + 1);
        if (close == std::string_view::npos) return std::unexpected("unterminated <" + name + "> tag");
        attribute.value = std::string(page.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        // An unquoted value runs to whitespace or '>', so a '/' stays part of it.
        const std::size_t start = i;
        while (i < page.size() && !is_space(page[i]) && page[i] != '>') ++i;
        attribute.value = std::string(page.substr(start, i - start));
      }
      attribute.end = i;
    } else {
      // Without '=', the span ends at the name and excludes any spaces skipped while looking for
      // '='.
      attribute.end = after_name;
      i = after_name;
    }
    element.attributes.push_back(std::move(attribute));
  }
  element.content_begin = i + 1;
  // Only the prefix is checked, so "</scripts" would also close a script.
  element.content_end = find_ci(page, element.content_begin, "</" + name);
  if (element.content_end == std::string_view::npos) {
    return std::unexpected("<" + name + "> element without </" + name + ">");
  }
  return element;
}

// Returns elements in page order; names must be followed by whitespace, '>', '/' or the end, so
// <scripted> is not taken.
std::expected<std::vector<RawTextElement>, std::string> raw_text_elements(std::string_view page) {
  std::vector<RawTextElement> found;
  std::size_t i = 0;
  while ((i = page.find('<', i)) != std::string_view::npos) {
    if (page.substr(i).starts_with("<!--")) {
      const std::size_t close = page.find("-->", i + 4);
      // An unterminated comment stops the scan and the rest of the page is ignored without error.
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    std::optional<std::string> name;
    for (std::string_view candidate : {"script", "style"}) {
      const std::size_t after = i + 1 + candidate.size();
      if (starts_with_ci(page, i + 1, candidate) &&
          (after >= page.size() || is_space(page[after]) || page[after] == '>' || page[after] == '/')) {
        name = std::string(candidate);
      }
    }
    if (!name) {
      ++i;
      continue;
    }
    auto element = read_element(page, i, *name);
    if (!element) return std::unexpected(element.error());
    // Resuming at the closing tag keeps tags written inside script or style text from being read
    // as elements.
    i = element->content_end;
    found.push_back(std::move(*element));
  }
  return found;
}

// An origin is spliced into a single-quoted script string, so only characters an origin can hold may pass.
bool is_plain_origin(std::string_view origin) {
  static const std::regex shape(R"(^[a-z][a-z0-9+.-]*://[A-Za-z0-9.\-\[\]:]+$)");
  return std::regex_match(origin.begin(), origin.end(), shape);
}

}  // namespace

// Both origins are checked even when the page lacks the constant; a page without a matching line
// comes back unchanged.
std::expected<std::string, std::string> rewrite_origins(std::string page, const Origins& origins) {
  const std::pair<std::string_view, const std::string*> constants[] = {
      {"AVATAR_PAGE_ORIGIN", &origins.avatar_page}, {"AVATAR_API_ORIGIN", &origins.avatar_api}};
  for (const auto& [name, value] : constants) {
    if (!is_plain_origin(*value)) {
      return std::unexpected(std::string(name) + " must be an origin like https://host[:port], not \"" +
                             *value + "\"");
    }
    // Matches only a single-quoted value on one line; $1 and $2 keep the declaration around the
    // new value, and format_first_only changes just the first occurrence.
    const std::regex line("(const " + std::string(name) + R"( = ')[^'\n]*(';))");
    page = std::regex_replace(page, line, "$1" + *value + "$2", std::regex_constants::format_first_only);
  }
  return page;
}

// Fails unless exactly one style element exists outside comments; a nonce already equal to the
// placeholder is left alone. One edit per call keeps the recorded offsets valid.
std::expected<std::string, std::string> mark_style_nonce(std::string page) {
  auto elements = raw_text_elements(page);
  if (!elements) return std::unexpected(elements.error());
  std::vector<RawTextElement> styles;
  std::ranges::copy_if(*elements, std::back_inserter(styles),
                       [](const auto& e) { return e.name == "style"; });
  if (styles.size() != 1) {
    return std::unexpected("the page must have exactly one <style> element; found " +
                           std::to_string(styles.size()));
  }
  const RawTextElement& style = styles.front();
  const std::string marked = " nonce=\"" + std::string(kStyleNoncePlaceholder) + "\"";
  auto nonce = std::ranges::find(style.attributes, std::string("nonce"), &Attribute::name);
  if (nonce == style.attributes.end()) {
    // The leading space in marked separates the new attribute from the element name.
    page.insert(style.name_end, marked);
  } else if (nonce->value != kStyleNoncePlaceholder) {
    // The replacement starts where the old name began, so the leading space is dropped; a bare
    // nonce has no value and is replaced too.
    page.replace(nonce->begin, nonce->end - nonce->begin, marked.substr(1));
  }
  return page;
}

// The returned view points into page, which must outlive it.
std::expected<std::string_view, std::string> inline_script_text(std::string_view page) {
  auto elements = raw_text_elements(page);
  if (!elements) return std::unexpected(elements.error());
  std::vector<const RawTextElement*> inline_scripts;
  for (const auto& element : *elements) {
    if (element.name == "script" && !element.has("src")) inline_scripts.push_back(&element);
  }
  if (inline_scripts.size() != 1) {
    return std::unexpected("the page must have exactly one inline <script> element; found " +
                           std::to_string(inline_scripts.size()));
  }
  const RawTextElement& script = *inline_scripts.front();
  return page.substr(script.content_begin, script.content_end - script.content_begin);
}

// Hashes the exact bytes between the tags, including leading and trailing whitespace, so any later
// change to that text breaks the match.
std::string script_hash_source(std::string_view text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize digest_size = sizeof digest;
  g_checksum_get_digest(checksum, digest, &digest_size);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, digest_size);
  std::string source = "'sha256-" + std::string(base64) + "'";
  g_free(base64);
  return source;
}

// Hashing comes after origin rewriting so the hash matches the text actually served.
std::expected<PreparedPage, std::string> prepare_page(std::string page, const Origins& origins) {
  auto rewritten = rewrite_origins(std::move(page), origins);
  if (!rewritten) return std::unexpected(rewritten.error());
  auto marked = mark_style_nonce(std::move(*rewritten));
  if (!marked) return std::unexpected(marked.error());
  auto script = inline_script_text(*marked);
  if (!script) return std::unexpected(script.error());
  // script views *marked, so the hash must be taken before *marked is moved on the next line.
  std::string hash = script_hash_source(*script);
  return PreparedPage{.text = std::move(*marked), .script_hash = std::move(hash)};
}

std::vector<std::uint8_t> brotli_compress(std::string_view bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t out_size = out.size();
  // out_size goes in as the buffer capacity and comes back as the compressed length, which the
  // resize keeps.
  BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size, out.data());
  out.resize(out_size);
  return out;
}

namespace {

// The match is case-sensitive, so "page.HTML" is stored unchanged as binary.
bool is_text(std::string_view key) {
  for (std::string_view extension : {".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt"}) {
    if (key.ends_with(extension)) return true;
  }
  return false;
}

std::string bytes_source(const std::vector<std::uint8_t>& stored) {
  std::string bytes;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    char hex[8];
    // Each entry is five characters plus the terminator, which fits in 8; 20 bytes go on each
    // line.
    std::snprintf(hex, sizeof hex, "0x%02x,", stored[i]);
    if (i % 20 == 0) bytes += "\n   ";
    bytes += hex;
  }
  return bytes;
}

// A C++ string literal holding `text` (an origin: printable ASCII, quotes and backslashes escaped).
std::string string_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Other files pass through unchanged; text files get origin rewriting, and HTML files also need
// one style element and yield a hash for each inline script, zero or more, where prepare_page
// demands exactly one.
std::expected<PreparedAsset, std::string> prepare_folder_file(std::string key, std::string text,
                                                              const Origins& origins) {
  PreparedAsset asset{.key = std::move(key), .text = {}, .script_hashes = {}};
  if (!is_text(asset.key)) {
    asset.text = std::move(text);
    return asset;
  }
  auto rewritten = rewrite_origins(std::move(text), origins);
  if (!rewritten) return std::unexpected(rewritten.error());
  if (!asset.key.ends_with(".html")) {
    asset.text = std::move(*rewritten);
    return asset;
  }
  auto marked = mark_style_nonce(std::move(*rewritten));
  if (!marked) return std::unexpected(marked.error());
  auto elements = raw_text_elements(*marked);
  if (!elements) return std::unexpected(elements.error());
  for (const auto& element : *elements) {
    if (element.name != "script" || element.has("src")) continue;
    asset.script_hashes.push_back(
        script_hash_source(std::string_view(*marked).substr(element.content_begin,
                                                            element.content_end - element.content_begin)));
  }
  asset.text = std::move(*marked);
  return asset;
}

std::expected<std::vector<PreparedAsset>, std::string> prepare_folder(const std::filesystem::path& folder,
                                                                      const Origins& origins,
                                                                      std::vector<std::filesystem::path>& read) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<fs::path> files;
  // The error_code forms stop the walk at the first failure, which is reported after the loop.
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::end(it);
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) {
      // Names starting with '.' are skipped, and a hidden folder is not entered.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (error) return std::unexpected("cannot list " + folder.string() + ": " + error.message());
  // Sorting makes the asset order, and so the generated numbering, the same on every run.
  std::ranges::sort(files);
  std::vector<PreparedAsset> assets;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open leaves in failed; an empty file still passes because the empty insertion marks
    // text, not in.
    if (!in) return std::unexpected("cannot read " + file.string());
    read.push_back(file);
    // For example folder/js/app.mjs becomes "/js/app.mjs", with '/' separators on any platform.
    const std::string key = "/" + file.lexically_relative(folder).generic_string();
    auto asset = prepare_folder_file(key, text.str(), origins);
    if (!asset) return std::unexpected(file.string() + ": " + asset.error());
    assets.push_back(std::move(*asset));
  }
  // Only a top-level index.html satisfies this check.
  if (std::ranges::find(assets, std::string("/index.html"), &PreparedAsset::key) == assets.end()) {
    return std::unexpected(folder.string() + " has no index.html");
  }
  return assets;
}

// Asset i becomes kStored<i> and, when it has hashes, kScriptHashes<i>; kAssets rows hold key,
// bytes and served size, and kHashes rows pair a key with its hash array.
std::string table_source(std::string_view function_name, std::span<const StoredAsset> assets,
                         std::string_view avatar_page_origin) {
  std::string arrays;
  std::string asset_rows;
  std::string hash_rows;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const StoredAsset& asset = assets[i];
    const std::string n = std::to_string(i);
    const std::string quoted_key = "\"" + asset.key + "\"";
    arrays += "constexpr unsigned char kStored" + n + "[" + std::to_string(asset.stored.size()) + "] = {" +
              bytes_source(asset.stored) + "\n};\n";
    asset_rows += "    {" + quoted_key + ", kStored" + n + ", " + std::to_string(asset.served_size) + "},\n";
    // Assets without hashes get no array, so kScriptHashes numbers keep their asset index and may
    // skip values.
    if (asset.script_hashes.empty()) continue;
    arrays += "constexpr std::string_view kScriptHashes" + n + "[] = {";
    for (std::size_t h = 0; h < asset.script_hashes.size(); ++h) {
      arrays += (h > 0 ? ", \"" : "\"") + asset.script_hashes[h] + "\"";
    }
    arrays += "};\n";
    hash_rows += "    {" + quoted_key + ", kScriptHashes" + n + "},\n";
  }
  // A page without inline scripts has no hash rows; an empty table keeps the span's type.
  const std::string hashes_table =
      hash_rows.empty() ? "constexpr std::span<const PolicyHashes> kHashes{};\n"
                        : "constexpr PolicyHashes kHashes[] = {\n" + hash_rows + "};\n";
  // The generated function returns a reference to one static constexpr EmbeddedPage built from the
  // tables above.
  return "// Written by the page embedder at build time; edit the page, not this file.\n"
         "#include \"host/page/embedded_page.h\"\n\n"
         "namespace quelo::host {\n"
         "namespace {\n\n" +
         arrays + "constexpr EmbeddedAsset kAssets[] = {\n" + asset_rows + "};\n" + hashes_table +
         "\n}  // namespace\n\n"
         "const EmbeddedPage& " +
         std::string(function_name) +
         "() {\n"
         "  static constexpr EmbeddedPage page{kAssets, kHashes, " + string_literal(avatar_page_origin) + "};\n"
         "  return page;\n"
         "}\n\n"
         "}  // namespace quelo::host\n";
}

}  // namespace quelo::tools
