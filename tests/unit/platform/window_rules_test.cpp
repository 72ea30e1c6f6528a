// The window's rules, the same for every engine: what the top frame may show, who gets the microphone, and
// what no frame may do.
#include "platform/window_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quelo::platform {
namespace {

// The rules under test: the app's own origin for the top frame, the host's origin for the
// microphone.
const WindowRules kRules{.top_frame_origin = "quelo://localhost", .microphone_origin = "https://app.example"};

// frame_url is the URL a request names, with nullopt for an engine that does not say which frame
// asks; shown_url is what the top frame shows at that moment.
struct RuleCase {
  RequestKind kind;
  std::optional<std::string> frame_url;
  std::string shown_url;
  bool allowed;
};

class WindowRulesDecide : public ::testing::TestWithParam<RuleCase> {};

TEST_P(WindowRulesDecide, AsTheRulesSay) {
  const RuleCase& c = GetParam();
  // The request's frame_url is a view of the string held by the test parameter, which outlives the
  // call; nullopt passes through unchanged.
  const WindowRequest request{
      .kind = c.kind,
      .frame_url = c.frame_url ? std::optional<std::string_view>(*c.frame_url) : std::nullopt,
      .shown_url = c.shown_url};
  // A failing case prints its frame, or (unnamed frame) when it has none, and the page shown.
  EXPECT_EQ(kRules.allows(request), c.allowed)
      << c.frame_url.value_or("(unnamed frame)") << " in " << c.shown_url;
}

constexpr const char* kOwnPage = "quelo://localhost/";

// The top frame matches the origin with scheme and host taken without regard to case; a host that
// merely starts with localhost, another origin, about:blank, a URL carrying a user name or
// password, and a request naming no frame are all refused.
INSTANTIATE_TEST_SUITE_P(
    TopFrame, WindowRulesDecide,
    ::testing::Values(RuleCase{RequestKind::show_in_top_frame, "quelo://localhost/", kOwnPage, true},
                      RuleCase{RequestKind::show_in_top_frame, "QUELO://LOCALHOST/settings", kOwnPage, true},
                      RuleCase{RequestKind::show_in_top_frame, "https://app.example/", kOwnPage, false},
                      RuleCase{RequestKind::show_in_top_frame, "quelo://localhost.evil/", kOwnPage, false},
                      RuleCase{RequestKind::show_in_top_frame, "about:blank", kOwnPage, false},
                      // The app's origin under a user name: never in the top frame, however an engine judges it.
                      RuleCase{RequestKind::show_in_top_frame, "quelo://bar@localhost/", kOwnPage, false},
                      RuleCase{RequestKind::show_in_top_frame, "quelo://bar:pw@localhost/", kOwnPage, false},
                      RuleCase{RequestKind::show_in_top_frame, std::nullopt, kOwnPage, false}));

// The microphone goes only to the host's origin, an explicit port 443 counting as the same one,
// and only while the app's own page is shown; an unnamed frame is allowed then, and refused when
// the page shown is the host's, another site, or nothing.
INSTANTIATE_TEST_SUITE_P(
    Microphone, WindowRulesDecide,
    ::testing::Values(RuleCase{RequestKind::microphone, "https://app.example/a/1/voice", kOwnPage, true},
                      RuleCase{RequestKind::microphone, "https://APP.example:443/", kOwnPage, true},
                      RuleCase{RequestKind::microphone, "https://evil.example/", kOwnPage, false},
                      RuleCase{RequestKind::microphone, "quelo://localhost/", kOwnPage, false},
                      // An engine that does not name the frame: the page's frame allow list decides.
                      RuleCase{RequestKind::microphone, std::nullopt, kOwnPage, true},
                      // Only while the host's page is shown.
                      RuleCase{RequestKind::microphone, "https://app.example/", "https://app.example/",
                               false},
                      RuleCase{RequestKind::microphone, std::nullopt, "https://evil.example/", false},
                      RuleCase{RequestKind::microphone, std::nullopt, "", false}));

// Opening windows, other permissions, downloads, script dialogs and printing are refused whatever
// the frame; the prompt on leaving the page is the one kind allowed in this group.
INSTANTIATE_TEST_SUITE_P(
    NeverInsideTheApp, WindowRulesDecide,
    ::testing::Values(RuleCase{RequestKind::open_window, "quelo://localhost/", kOwnPage, false},
                      RuleCase{RequestKind::other_permission, "https://app.example/", kOwnPage, false},
                      RuleCase{RequestKind::download, "quelo://localhost/", kOwnPage, false},
                      RuleCase{RequestKind::script_dialog, "https://app.example/", kOwnPage, false},
                      RuleCase{RequestKind::print, "quelo://localhost/", kOwnPage, false},
                      RuleCase{RequestKind::leave_page_prompt, "https://app.example/", kOwnPage, true}));

// Rules built with no origins set put no limit on the top frame, even with nothing shown, yet
// still refuse the microphone.
TEST(WindowRulesUnconfined, AnyTopFrameButNoMicrophoneWithoutAnOrigin) {
  const WindowRules open{};
  EXPECT_TRUE(open.allows(
      {.kind = RequestKind::show_in_top_frame, .frame_url = "https://any.example/", .shown_url = ""}));
  EXPECT_FALSE(
      open.allows({.kind = RequestKind::microphone, .frame_url = std::nullopt, .shown_url = kOwnPage}));
}

}  // namespace
}  // namespace quelo::platform
