// The link opener's URL scope: which addresses reach the desktop and which are refused.
#include <gtest/gtest.h>

#include "host/bridge/link_opener.h"

namespace quelo::host {
namespace {

std::string rejection(const std::expected<void, std::string>& opened) {
  return opened ? std::string("(opened)") : opened.error();
}

struct ScopeCase {
  std::string_view address;
  bool opens;
};

void PrintTo(const ScopeCase& c, std::ostream* os) { *os << '"' << c.address << '"'; }

class LinkScope : public ::testing::TestWithParam<ScopeCase> {};

INSTANTIATE_TEST_SUITE_P(
    Table, LinkScope,
    ::testing::Values(
        // One word character after the scheme leaves nothing for ".+"; two are enough.
        ScopeCase{"https://a", false}, ScopeCase{"https://ab", true}, ScopeCase{"http://ab", true},
        ScopeCase{"https://example.com/docs?x=1#y", true}, ScopeCase{"https://", false},
        ScopeCase{"https:///path", false}, ScopeCase{"https://-ab", false},
        // The scheme is compared as written.
        ScopeCase{"HTTPS://example.com", false}, ScopeCase{"Https://example.com", false},
        ScopeCase{"httpss://example.com", false}, ScopeCase{" https://example.com", false},
        ScopeCase{"tel:+4912345", false}, ScopeCase{"tel:12", true}, ScopeCase{"tel:1", false},
        ScopeCase{"tel:0301234567", true}, ScopeCase{"mailto:ab", true}, ScopeCase{"mailto:a", false},
        ScopeCase{"mailto:someone@example.com", true}, ScopeCase{"mailto:", false},
        ScopeCase{"file:///etc/passwd", false}, ScopeCase{"javascript:alert(1)", false},
        ScopeCase{"data:text/html,hi", false}, ScopeCase{"ftp://example.com", false},
        ScopeCase{"ssh://example.com", false}, ScopeCase{"quelo://localhost/x", false}, ScopeCase{"", false},
        // \w is the Unicode word class: letters of any script count.
        ScopeCase{"https://münchen.de", true}, ScopeCase{"https://例え.jp", true},
        ScopeCase{"https://ü", false}, ScopeCase{"https://_x", true},
        // The whole address must match, so nothing may follow a line break.
        ScopeCase{"https://example.com\nfile:///etc/passwd", false}, ScopeCase{"https://ab\r", false},
        ScopeCase{"https://ab\u2028x", false}));

TEST_P(LinkScope, DecidesWhetherTheAddressIsHandedOff) {
  std::vector<std::string> handed_off;
  const LinkOpener opener([&](const std::string& address) -> std::expected<void, std::string> {
    handed_off.push_back(address);
    return {};
  });
  const auto opened = opener.open(std::string(GetParam().address));
  if (GetParam().opens) {
    EXPECT_TRUE(opened.has_value());
    EXPECT_EQ(handed_off, std::vector<std::string>{std::string(GetParam().address)});
  } else {
    EXPECT_EQ(rejection(opened),
              "Scoped command argument at position 0 was found, but failed regex validation "
              R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    EXPECT_TRUE(handed_off.empty());
  }
}

TEST(LinkOpener, AFailedHandOffReachesTheCaller) {
  const LinkOpener opener([](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no handler for this address"));
  });
  EXPECT_EQ(rejection(opener.open("mailto:someone@example.com")), "no handler for this address");
}

}  // namespace
}  // namespace quelo::host
