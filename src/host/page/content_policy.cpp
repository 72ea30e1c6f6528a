/*
 * Builds the Content-Security-Policy for one HTML page. The configured policy is split into
 * directives, and script-src receives 'self' and the page's hashes when there are any. Each style
 * nonce placeholder in the text is replaced by a fresh decimal nonce, which style-src then lists.
 * Finally the directives are written back in their order.
 */
#include "host/page/content_policy.h"

#include <algorithm>
#include <random>
#include <vector>

namespace quelo::host {
namespace {

constexpr std::string_view kStyleNoncePlaceholder = "__STYLE_NONCE__";

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits on spaces, tabs and newlines only; a run of separators produces no empty words.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> found;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') ++i;
    if (i > start) found.emplace_back(text.substr(start, i - start));
  }
  return found;
}

// The <= lets the text after the last ';' count as a segment. For example, "default-src 'self';;
// img-src *" gives two directives: the blank segment is skipped, and repeated names are kept as
// separate entries.
std::vector<Directive> parse(std::string_view policy) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto parts = words(policy.substr(start, end - start));
    if (!parts.empty()) {
      Directive directive{.name = parts.front(), .sources = {parts.begin() + 1, parts.end()}};
      directives.push_back(std::move(directive));
    }
    start = end + 1;
  }
  return directives;
}

// Uses the first directive with exactly this name, or appends a new one at the end if none exists,
// and adds 'self' only once; the returned reference lasts until the vector next grows.
Directive& directive_with_self(std::vector<Directive>& directives, std::string_view name) {
  auto found = std::ranges::find(directives, name, &Directive::name);
  if (found == directives.end()) {
    directives.push_back({.name = std::string(name), .sources = {}});
    found = directives.end() - 1;
  }
  if (std::ranges::find(found->sources, "'self'") == found->sources.end())
    found->sources.emplace_back("'self'");
  return *found;
}

std::string write(const std::vector<Directive>& directives) {
  std::string header;
  for (const auto& directive : directives) {
    if (!header.empty()) header += "; ";
    header += directive.name;
    for (const auto& source : directive.sources) header += " " + source;
  }
  return header;
}

}  // namespace

// Each thread seeds its own generator once, from eight random_device values.
std::uint64_t random_nonce() {
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  return generator();
}

PolicedPage apply_content_policy(std::string_view configured_policy, std::string page_text,
                                 std::span<const std::string_view> script_hashes,
                                 const NonceSource& next_nonce) {
  auto directives = parse(configured_policy);
  if (!script_hashes.empty()) {
    auto& script_src = directive_with_self(directives, "script-src");
    for (auto hash : script_hashes) script_src.sources.emplace_back(hash);
  }
  std::vector<std::string> nonces;
  // The search resumes after the inserted digits, so a nonce is never rescanned. Each placeholder
  // gets its own next_nonce call, so two placeholders yield two style-src nonce sources.
  for (std::size_t at = page_text.find(kStyleNoncePlaceholder); at != std::string::npos;
       at = page_text.find(kStyleNoncePlaceholder, at)) {
    const std::string nonce = std::to_string(next_nonce());
    page_text.replace(at, kStyleNoncePlaceholder.size(), nonce);
    at += nonce.size();
    nonces.push_back(nonce);
  }
  if (!nonces.empty()) {
    auto& style_src = directive_with_self(directives, "style-src");
    for (const auto& nonce : nonces) style_src.sources.push_back("'nonce-" + nonce + "'");
  }
  return {.text = std::move(page_text), .header = write(directives)};
}

}  // namespace quelo::host
