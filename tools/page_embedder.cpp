#include "page_embedder.h"

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <regex>

namespace quelo::tools {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - std::min(at, text.size()) < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

std::size_t find_ci(std::string_view text, std::size_t from, std::string_view needle) {
  for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (starts_with_ci(text, at, needle)) return at;
  }
  return std::string_view::npos;
}

struct Attribute {
  std::string name;       // lower case
  std::size_t begin = 0;  // where the attribute starts in the page
  std::size_t end = 0;    // one past its value (or its name when it has none)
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

  bool has(std::string_view attribute) const {
    return std::ranges::any_of(attributes, [&](const Attribute& a) { return a.name == attribute; });
  }
};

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
        const std::size_t close = page.find(quote, i + 1);
        if (close == std::string_view::npos) return std::unexpected("unterminated <" + name + "> tag");
        attribute.value = std::string(page.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        const std::size_t start = i;
        while (i < page.size() && !is_space(page[i]) && page[i] != '>') ++i;
        attribute.value = std::string(page.substr(start, i - start));
      }
      attribute.end = i;
    } else {
      attribute.end = after_name;
      i = after_name;
    }
    element.attributes.push_back(std::move(attribute));
  }
  element.content_begin = i + 1;
  element.content_end = find_ci(page, element.content_begin, "</" + name);
  if (element.content_end == std::string_view::npos) {
    return std::unexpected("<" + name + "> element without </" + name + ">");
  }
  return element;
}

std::expected<std::vector<RawTextElement>, std::string> raw_text_elements(std::string_view page) {
  std::vector<RawTextElement> found;
  std::size_t i = 0;
  while ((i = page.find('<', i)) != std::string_view::npos) {
    if (page.substr(i).starts_with("<!--")) {
      const std::size_t close = page.find("-->", i + 4);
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

std::expected<std::string, std::string> rewrite_origins(std::string page, const Origins& origins) {
  const std::pair<std::string_view, const std::string*> constants[] = {
      {"AVATAR_PAGE_ORIGIN", &origins.avatar_page}, {"AVATAR_API_ORIGIN", &origins.avatar_api}};
  for (const auto& [name, value] : constants) {
    if (!is_plain_origin(*value)) {
      return std::unexpected(std::string(name) + " must be an origin like https://host[:port], not \"" +
                             *value + "\"");
    }
    const std::regex line("(const " + std::string(name) + R"( = ')[^'\n]*(';))");
    page = std::regex_replace(page, line, "$1" + *value + "$2", std::regex_constants::format_first_only);
  }
  return page;
}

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
    page.insert(style.name_end, marked);
  } else if (nonce->value != kStyleNoncePlaceholder) {
    page.replace(nonce->begin, nonce->end - nonce->begin, marked.substr(1));
  }
  return page;
}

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

std::expected<PreparedPage, std::string> prepare_page(std::string page, const Origins& origins) {
  auto rewritten = rewrite_origins(std::move(page), origins);
  if (!rewritten) return std::unexpected(rewritten.error());
  auto marked = mark_style_nonce(std::move(*rewritten));
  if (!marked) return std::unexpected(marked.error());
  auto script = inline_script_text(*marked);
  if (!script) return std::unexpected(script.error());
  std::string hash = script_hash_source(*script);
  return PreparedPage{.text = std::move(*marked), .script_hash = std::move(hash)};
}

std::vector<std::uint8_t> brotli_compress(std::string_view bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t out_size = out.size();
  BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size, out.data());
  out.resize(out_size);
  return out;
}

std::string table_source(std::string_view function_name, std::string_view key,
                         const std::vector<std::uint8_t>& stored, std::size_t served_size,
                         std::string_view script_hash) {
  std::string bytes;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x,", stored[i]);
    if (i % 20 == 0) bytes += "\n   ";
    bytes += hex;
  }
  const std::string quoted_key = "\"" + std::string(key) + "\"";
  return "// Written by the page embedder at build time; edit the page, not this file.\n"
         "#include \"host/page/embedded_page.h\"\n\n"
         "namespace quelo::host {\n"
         "namespace {\n\n"
         "constexpr unsigned char kStored[" +
         std::to_string(stored.size()) + "] = {" + bytes +
         "\n};\n"
         "constexpr std::string_view kScriptHashes[] = {\"" +
         std::string(script_hash) +
         "\"};\n"
         "constexpr EmbeddedAsset kAssets[] = {{" +
         quoted_key + ", kStored, " + std::to_string(served_size) +
         "}};\n"
         "constexpr PolicyHashes kHashes[] = {{" +
         quoted_key +
         ", kScriptHashes}};\n\n"
         "}  // namespace\n\n"
         "const EmbeddedPage& " +
         std::string(function_name) +
         "() {\n"
         "  static constexpr EmbeddedPage page{kAssets, kHashes};\n"
         "  return page;\n"
         "}\n\n"
         "}  // namespace quelo::host\n";
}

}  // namespace quelo::tools
