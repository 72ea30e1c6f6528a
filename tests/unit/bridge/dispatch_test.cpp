// The order of the gates: the grant for host operations, then the registry, then "not found".
#include <gtest/gtest.h>

#include "bridge_fixture.h"

namespace quelo::host::testing {
namespace {

struct Refusal {
  std::string_view name;
  std::string_view expected;
};

// Parameterised over operation names; each run builds its own BridgeFixture, so a call that
// slipped through in one name cannot show up in another's nothing_ran check.
class RefusedByAcl : public ::testing::TestWithParam<std::string_view> {};

// Outside the grant, look-alikes of granted names, and names of operations that do not exist at all.
INSTANTIATE_TEST_SUITE_P(OutsideTheGrant, RefusedByAcl,
                         ::testing::Values("window.close", "window.hide", "window.show", "window.minimize",
                                           "window.unminimize", "window.set_focus", "window.set_position",
                                           "window.set_decorations", "window.maximize", "window.set_min_size",
                                           "window.set_max_size", "window.start_dragging",
                                           "window.start_resize_dragging", "window.create", "webview.create",
                                           "webview.set_zoom", "opener.open_path", "opener.execute",
                                           "opener.spawn", "opener.kill", "opener.stdin_write",
                                           "window.no_such_operation", "nothing.at_all",
                                           "Window.set_always_on_top", "window.Set_Always_On_Top",
                                           "window.set_always_on_top ", " window.set_always_on_top",
                                           "window..set_always_on_top", "window.set_always_on_top.extra",
                                           "opener.open\t", "OPENER.OPEN", "http_post.run", ".", "window."));

// Every name here gets the ACL text, never "not found", including case and whitespace variants and
// dotted names that no handler serves, which places the grant check before the handler lookup; the
// arguments carry both alwaysOnTop and path so that a wrongly admitted setter or opener would have
// what it needs to act, and nothing_ran would then fail.
TEST_P(RefusedByAcl, WithTheAclTextAndNothingRuns) {
  BridgeFixture bridge;
  const auto result = bridge.call(GetParam(), R"({"alwaysOnTop":false,"path":"https://example.com"})");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(rejection(result), "Command " + std::string(GetParam()) + " not allowed by ACL");
  EXPECT_TRUE(bridge.nothing_ran());
}

// The four callers differ from the granted one in exactly one way each: a remote document in
// "main", another label, the label in another case, or an empty label; all three granted names are
// refused for every one of them.
TEST(Dispatch, GrantedOperationsAreRefusedToOtherWindowsAndRemoteDocuments) {
  for (const Caller caller :
       {Caller{"main", DocumentOrigin::remote}, Caller{"settings", DocumentOrigin::local},
        Caller{"Main", DocumentOrigin::local}, Caller{"", DocumentOrigin::local}}) {
    // A fresh fixture per caller keeps one caller's effects from being counted against the next.
    BridgeFixture bridge;
    for (std::string_view name : {kSetAlwaysOnTop, kOpenLink, kAlwaysOnTopAllowed}) {
      const auto result = bridge.call(name, R"({"alwaysOnTop":false,"path":"https://example.com"})", caller);
      EXPECT_EQ(rejection(result), "Command " + std::string(name) + " not allowed by ACL")
          << name << " from " << caller.window_label;
    }
    EXPECT_TRUE(bridge.nothing_ran());
  }
}

// No name here contains a dot, unlike every name in RefusedByAcl; these get "not found" echoing
// the name as passed, the empty name included, and near-spellings of registry commands are not
// matched loosely.
TEST(Dispatch, UnknownNamesAreNotFound) {
  for (std::string_view name :
       {"nope", "HTTP_POST", "http_post ", "httppost", "http", "", "get_tokens", "Chat_with_openclaw"}) {
    BridgeFixture bridge;
    EXPECT_EQ(rejection(bridge.call(name, R"({"url":"x","headers":"{}","body":""})")),
              "Command " + std::string(name) + " not found");
    EXPECT_TRUE(bridge.nothing_ran());
  }
}

// The grant lists far more than the host offers; those names pass the grant and then find no handler.
TEST(Dispatch, GrantedButNotOfferedOperationsAreNotFound) {
  // These dotted names pass the grant and then miss in the handler lookup, and the miss gives the
  // same "not found" text the registry gives.
  for (std::string_view name :
       {"window.title", "window.center", "window.set_size", "menu.new", "tray.new", "resources.close"}) {
    BridgeFixture bridge;
    EXPECT_EQ(rejection(bridge.call(name, "{}")), "Command " + std::string(name) + " not found");
    EXPECT_TRUE(bridge.nothing_ran());
  }
}

// Both calls resolve with empty text, and the unrecognised "unknown" key is ignored rather than
// rejected; always_on_top_requests records each flag in call order, so false then true.
TEST(Dispatch, SetAlwaysOnTopReachesTheWindowAndResolvesEmpty) {
  BridgeFixture bridge;
  EXPECT_EQ(bridge.call(kSetAlwaysOnTop, R"({"alwaysOnTop":false})"), Result(""));
  EXPECT_EQ(bridge.call(kSetAlwaysOnTop, R"({"alwaysOnTop":true,"unknown":1})"), Result(""));
  EXPECT_EQ(bridge.always_on_top_requests, (std::vector<bool>{false, true}));
}

// The answer follows desktop_allows_on_top at the moment of each call, so flipping it between
// calls changes the second answer, and on_top_questions reaches 2; an alwaysOnTop argument passed
// to this query sets nothing.
TEST(Dispatch, AlwaysOnTopAllowedAsksTheWindowEachTimeAndChangesNothing) {
  BridgeFixture bridge;
  EXPECT_EQ(bridge.call(kAlwaysOnTopAllowed, "{}"), Result("true"));
  bridge.desktop_allows_on_top = false;
  EXPECT_EQ(bridge.call(kAlwaysOnTopAllowed, R"({"alwaysOnTop":true})"), Result("false"));
  EXPECT_EQ(bridge.on_top_questions, 2);
  EXPECT_TRUE(bridge.always_on_top_requests.empty());
}

// The file address is refused with the scope's regex text and never reaches handed_off, so only
// the https address is recorded.
TEST(Dispatch, OpenHandsOffAddressesInScopeAndRefusesTheRest) {
  BridgeFixture bridge;
  EXPECT_EQ(bridge.call(kOpenLink, R"({"path":"https://example.com/docs"})"), Result(""));
  EXPECT_EQ(rejection(bridge.call(kOpenLink, R"({"path":"file:///etc/passwd"})")),
            "Scoped command argument at position 0 was found, but failed regex validation "
            R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  EXPECT_EQ(bridge.handed_off, (std::vector<std::string>{"https://example.com/docs"}));
}

// A remote document in window "other" fails the grant for every dotted name in the tests above,
// yet get_token still answers with the stored token.
TEST(Dispatch, RegistryCommandsNeedNoGrantFromTheirWindow) {
  BridgeFixture bridge;
  bridge.secrets.token = "t0k";
  // The registry stands outside the grant: even a caller the grant would refuse reaches it.
  EXPECT_EQ(bridge.call("get_token", "{}", {"other", DocumentOrigin::remote}), Result("t0k"));
}

}  // namespace
}  // namespace quelo::host::testing
