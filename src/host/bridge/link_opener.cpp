#include "host/bridge/link_opener.h"

#include <unicode/uregex.h>
#include <unicode/ustring.h>

#include <utility>

namespace quelo::host {
namespace {

// ICU's C API only: Windows carries it as icu.dll, without the C++ classes.
using RegexHandle = std::unique_ptr<URegularExpression, decltype(&uregex_close)>;

std::u16string utf16_of(std::string_view utf8) {
  // Malformed bytes become U+FFFD, which is no word character, so such an address stays out of scope.
  std::u16string out(utf8.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

struct LinkOpener::Scope {
  RegexHandle pattern{nullptr, uregex_close};
};

LinkOpener::LinkOpener(HandOff hand_off) : scope_(std::make_unique<Scope>()), hand_off_(std::move(hand_off)) {
  const std::u16string pattern = utf16_of(kLinkScope);
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  scope_->pattern.reset(
      uregex_open(pattern.data(), static_cast<int32_t>(pattern.size()), 0, &where, &status));
  // The scope is fixed at build time and always compiles; should it ever not, every address is refused.
  if (U_FAILURE(status)) scope_->pattern.reset();
}

LinkOpener::~LinkOpener() = default;

bool LinkOpener::in_scope(std::string_view address) const {
  if (!scope_->pattern) return false;
  // A matcher keeps per-match state, so each check gets its own clone; the compiled pattern is shared.
  UErrorCode status = U_ZERO_ERROR;
  RegexHandle matcher(uregex_clone(scope_->pattern.get(), &status), uregex_close);
  if (U_FAILURE(status)) return false;
  const std::u16string text = utf16_of(address);
  if (text.empty() && !address.empty()) return false;
  uregex_setText(matcher.get(), text.data(), static_cast<int32_t>(text.size()), &status);
  const bool matched = uregex_matches(matcher.get(), 0, &status) != 0;
  return U_SUCCESS(status) && matched;
}

std::expected<void, std::string> LinkOpener::open(const std::string& address) const {
  if (!in_scope(address))
    return std::unexpected("Scoped command argument at position 0 was found, but failed regex validation " +
                           std::string(kLinkScope));
  return hand_off_(address);
}

}  // namespace quelo::host
