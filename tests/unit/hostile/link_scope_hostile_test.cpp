// The link scope against addresses made to look like web links: none of them reaches the desktop.
#include <gtest/gtest.h>

#include "host/bridge/link_opener.h"

namespace quelo::host {
namespace {

class LinkScopeRefuses : public ::testing::TestWithParam<std::string_view> {};

INSTANTIATE_TEST_SUITE_P(
    LookAlikes, LinkScopeRefuses,
    ::testing::Values(
        // Near misses of the web schemes' punctuation.
        "https:/x", "https:/ab", "https:ab", "https//ab", "https:\\\\ab", "https:\\/ab", "http:///ab", "https:// ab",
        "https://.ab", "https://@ab", "https://%61b",
        // The scope is case-sensitive: the scheme must be written as the scope writes it.
        "HTTPS://ab", "HTTP://ab", "hTTps://ab", "Mailto:ab", "TEL:12",
        // Unicode look-alikes of the scheme and its separators.
        "\xD2\xBBttps://ab",          // Cyrillic shha for h
        "htt\xD1\x80s://ab",          // Cyrillic er for p
        "\xEF\xBD\x88ttps://ab",      // fullwidth h
        "https\xEF\xBC\x9A//ab",      // fullwidth colon
        "https\xE2\x88\xB6//ab",      // ratio sign for colon
        "https:\xEF\xBC\x8F\xEF\xBC\x8F" "ab",  // fullwidth solidus
        "https:\xE2\x81\x84\xE2\x81\x84" "ab",  // fraction slash
        "https://\xE2\x80\x8B" "ab",  // zero-width space before the host
        "https://\xE2\x80\xAE" "ab",  // right-to-left override before the host
        "\xE2\x80\x8Bhttps://ab",     // zero-width space before the scheme
        "\xEF\xBB\xBFhttps://ab",     // byte-order mark before the scheme
        // Other schemes, bare or dressed up as web links.
        "javascript:alert(1)", "javascript://ab/%0Aalert(1)", "JavaScript:alert(1)", "javascript:https://ab",
        "vbscript:msgbox(1)", "file:///etc/passwd", "file://ab/share", "file:https://ab", "data:text/html,<b>x</b>",
        "data:,https://ab", "blob:https://ab/1", "about:blank", "view-source:https://ab", "ftp://ab", "sftp://ab",
        "smb://ab/share", "ssh://ab", "telnet://ab", "ms-settings:privacy", "steam://run/1", "intent://ab#Intent;end",
        "chrome://settings", "x-scheme-handler/https://ab", "apt:sl", "mailto", "tel", "callto:12",
        // Line terminators in ICU's sense end the match, so nothing can follow one.
        "https://ab\nx", "https://ab\rx", "https://ab\x0Bx", "https://ab\x0Cx", "https://ab\xC2\x85x",
        "https://ab\xE2\x80\xA8x", "https://ab\xE2\x80\xA9x", "tel:12\njavascript:alert(1)",
        // Leading blanks and controls.
        " https://ab", "\thttps://ab", "\nhttps://ab", "\x01https://ab"));

TEST_P(LinkScopeRefuses, AndHandsNothingOff) {
  std::vector<std::string> handed_off;
  const LinkOpener opener([&](const std::string& address) -> std::expected<void, std::string> {
    handed_off.push_back(address);
    return {};
  });
  const auto opened = opener.open(std::string(GetParam()));
  ASSERT_FALSE(opened.has_value()) << "opened " << GetParam();
  EXPECT_EQ(opened.error(),
            "Scoped command argument at position 0 was found, but failed regex validation "
            R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  EXPECT_TRUE(handed_off.empty());
}

TEST(LinkScopeHostile, InvalidUtf8NeverMatches) {
  const LinkOpener opener([](const std::string&) -> std::expected<void, std::string> { return {}; });
  // The bytes become U+FFFD, which is no word character.
  for (std::string_view address : {"https://\xFF" "ab", "https://\xC0\xAF" "ab", "\xFFhttps://ab"})
    EXPECT_FALSE(opener.in_scope(address)) << address;
}

TEST(LinkScopeHostile, AnOversizedAddressIsCheckedWithoutTrouble) {
  const LinkOpener opener([](const std::string&) -> std::expected<void, std::string> { return {}; });
  const std::string long_tail(4 << 20, 'a');
  EXPECT_TRUE(opener.in_scope("https://ab/" + long_tail));
  EXPECT_FALSE(opener.in_scope("javascript:" + long_tail));
  EXPECT_FALSE(opener.in_scope("https://ab/" + long_tail + "\n"));
}

}  // namespace
}  // namespace quelo::host
