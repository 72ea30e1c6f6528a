// The policy builder over arbitrary configured policies and page texts: every placeholder is replaced, every
// nonce is fresh and stands in the header, the script hashes are allowed, and a policy of header characters
// gives a well-formed header.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "host/page/content_policy.h"

using quelo::fuzz::check;

namespace {

// The page marker each fresh style nonce must replace.
constexpr std::string_view kPlaceholder = "__STYLE_NONCE__";
constexpr std::array<std::string_view, 3> kHashes = {"'sha256-AAAA'", "'sha256-BBBB'", "'sha256-CCCC'"};

// Counts matches without overlap, resuming after each one: "aaaa" holds "aa" twice. Every caller
// passes a non-empty part.
std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size()))
    ++found;
  return found;
}

// Printable ASCII and tab, plus line feed when asked; the policy may contain line feeds, the
// header may not.
bool is_header_text(std::string_view text, bool allow_line_feed) {
  return std::ranges::all_of(text, [&](char c) {
    return (c >= 0x20 && c < 0x7F) || c == '\t' || (allow_line_feed && c == '\n');
  });
}

// The sources of the first directive of that name, each followed by a space.
std::string sources_of(std::string_view header, std::string_view name) {
  // Directives are split at "; ", and `start` passes the end after the last one. The result keeps
  // the space after the name: "style-src a; b" gives " a ", so a source is searched as " x ".
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t end = header.find("; ", start);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view directive = header.substr(start, end - start);
    if (directive.starts_with(std::string(name) + " ")) return std::string(directive.substr(name.size())) + " ";
    start = end + 2;
  }
  return {};
}

}  // namespace

// Byte 0 % 4 picks 0 to 3 hashes. The policy runs up to the first NUL, the page text follows it,
// and without a NUL the page is empty.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t hash_count = data[0] % (kHashes.size() + 1);
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = rest.find('\0');
  const std::string_view policy = rest.substr(0, cut);
  const std::string_view page = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);

  std::vector<std::uint64_t> issued;
  // Each issued nonce is kept so it can be looked for in the page and the header.
  const quelo::host::NonceSource recorded = [&] {
    issued.push_back(quelo::host::random_nonce());
    return issued.back();
  };
  const auto policed = quelo::host::apply_content_policy(
      policy, std::string(page), std::span(kHashes.data(), hash_count), recorded);

  const std::size_t placeholders = count(page, kPlaceholder);
  check(policed.text.find(kPlaceholder) == std::string::npos, "every placeholder is replaced", policed.text);
  check(issued.size() == placeholders, "one nonce per placeholder");
  check(std::set(issued.begin(), issued.end()).size() == issued.size(), "nonces are unique");
  // For example, a policy with one "'nonce-" and a page with two placeholders must give a header
  // with three.
  check(count(policed.header, "'nonce-") == count(policy, "'nonce-") + placeholders,
        "the header allows each new nonce once and keeps the configured ones", policed.header);

  const std::string style_sources = sources_of(policed.header, "style-src");
  for (std::uint64_t nonce : issued) {
    const std::string text = std::to_string(nonce);
    check(policed.text.find(text) != std::string::npos, "each nonce stands in the page", text);
    check(policed.header.find("'nonce-" + text + "'") != std::string::npos, "each nonce stands in the header",
          policed.header);
  }
  // `'self'` is required in style-src only once a nonce was added.
  if (placeholders > 0) check(style_sources.find(" 'self' ") != std::string::npos, "style-src allows 'self'",
                              policed.header);
  if (hash_count > 0) {
    const std::string script_sources = sources_of(policed.header, "script-src");
    check(script_sources.find(" 'self' ") != std::string::npos, "script-src allows 'self'", policed.header);
    for (std::size_t i = 0; i < hash_count; ++i)
      check(script_sources.find(" " + std::string(kHashes[i]) + " ") != std::string::npos,
            "script-src allows every script hash", policed.header);
  }

  // Form is checked only for policies of header characters; other policies only have to meet the
  // checks above.
  if (is_header_text(policy, /*allow_line_feed=*/true)) {
    const std::string_view header = policed.header;
    check(is_header_text(header, false) && header.find('\t') == std::string_view::npos,
          "the header is printable text", header);
    check(!header.starts_with(' ') && !header.ends_with(' ') && header.find("  ") == std::string_view::npos,
          "the header has single spaces between words", header);
    check(!header.starts_with(';') && header.find("; ;") == std::string_view::npos &&
              header.find(";;") == std::string_view::npos && !header.ends_with(";"),
          "the header has no empty directive", header);
  }
  return 0;
}
