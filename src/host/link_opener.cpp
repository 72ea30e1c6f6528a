#include "host/link_opener.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <utility>

namespace quelo::host {

struct LinkOpener::Scope {
  std::unique_ptr<icu::RegexPattern> pattern;
};

LinkOpener::LinkOpener(HandOff hand_off) : scope_(std::make_unique<Scope>()), hand_off_(std::move(hand_off)) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  scope_->pattern.reset(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(kLinkScope.data(), kLinkScope.size())), 0, where,
      status));
  // The scope is fixed at build time and always compiles; should it ever not, every address is refused.
  if (U_FAILURE(status)) scope_->pattern.reset();
}

LinkOpener::~LinkOpener() = default;

bool LinkOpener::in_scope(std::string_view address) const {
  if (!scope_->pattern) return false;
  // A matcher keeps per-match state, so each check gets its own; the compiled pattern is shared.
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(address.data(), address.size()));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(scope_->pattern->matcher(text, status));
  if (U_FAILURE(status)) return false;
  const bool matched = matcher->matches(status);
  return U_SUCCESS(status) && matched;
}

std::expected<void, std::string> LinkOpener::open(const std::string& address) const {
  if (!in_scope(address))
    return std::unexpected("Scoped command argument at position 0 was found, but failed regex validation " +
                           std::string(kLinkScope));
  return hand_off_(address);
}

}  // namespace quelo::host
