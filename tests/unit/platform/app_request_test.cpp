// The one "is it ours?" decision every engine asks, and the answer every engine hands over: an address of the
// app's origin in any spelling is answered from memory; no other is.
#include "platform/app_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/local_answer.h"
#include "platform/top_frame.h"

namespace quelo::platform {
namespace {

struct OursCase {
  const char* url;
  std::optional<std::string> path;  // nothing: not the app's request
};

class IsItOurs : public ::testing::TestWithParam<OursCase> {};

TEST_P(IsItOurs, ByTheOriginAlone) {
  const OursCase& c = GetParam();
  EXPECT_EQ(app_request_path(c.url, "http://quelo.localhost"), c.path) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Http, IsItOurs,
    ::testing::Values(OursCase{"http://quelo.localhost/", "/"}, OursCase{"http://quelo.localhost", "/"},
                      OursCase{"http://quelo.localhost/modules/main.js?v=1#top", "/modules/main.js"},
                      OursCase{"http://quelo.localhost?x", "/"},
                      // A user name, a password, the default port or capitals name the same origin: still
                      // ours, so never asked of the network.
                      OursCase{"http://bar@quelo.localhost/", "/"},
                      OursCase{"http://bar:secret@quelo.localhost/index.html", "/index.html"},
                      OursCase{"http://a@b@quelo.localhost/x", "/x"},
                      OursCase{"http://quelo.localhost:80/x", "/x"},
                      OursCase{"HTTP://QUELO.LOCALHOST/x", "/x"},
                      OursCase{"http:\\\\quelo.localhost\\x", "/x"},
                      // Not ours, however close the text.
                      OursCase{"http://quelo.localhost.evil/", std::nullopt},
                      OursCase{"http://quelo.localhost@evil.example/", std::nullopt},
                      OursCase{"http://quelo.localhost:8080/", std::nullopt},
                      OursCase{"https://quelo.localhost/", std::nullopt},
                      OursCase{"http://evil.example/http://quelo.localhost/", std::nullopt},
                      OursCase{"http://quelo.localhostx/", std::nullopt},
                      OursCase{"blob:http://quelo.localhost/1234", std::nullopt},
                      OursCase{"data:text/html,http://quelo.localhost/", std::nullopt},
                      OursCase{"about:blank", std::nullopt}, OursCase{"", std::nullopt}));

TEST(IsItOurs, NothingIsOursWithoutAnOrigin) {
  EXPECT_EQ(app_request_path("http://quelo.localhost/", ""), std::nullopt);
  EXPECT_EQ(app_request_path("quelo://localhost/index.html", "quelo://localhost"), "/index.html");
  EXPECT_EQ(app_request_path("quelo://evil/index.html", "quelo://localhost"), std::nullopt);
}

TEST(IsItOurs, TheEnginesFilterLetsEverySpellingThrough) {
  // The filter is a wildcard pattern: it must match each address that app_request_path calls ours.
  const std::string pattern = app_request_pattern("http://quelo.localhost");
  EXPECT_EQ(pattern, "*quelo.localhost*");
  for (const char* url :
       {"http://quelo.localhost/", "http://bar@quelo.localhost/", "http://quelo.localhost:80/"})
    EXPECT_NE(std::string(url).find(pattern.substr(1, pattern.size() - 2)), std::string::npos) << url;
}

TEST(Credentials, AUserNameOrPasswordBeforeTheHost) {
  const std::pair<const char*, bool> cases[] = {
      {"http://bar@quelo.localhost/", true},
      {"http://:pw@host/", true},
      {"https://user:pw@example.com:8443/", true},
      {"http://host/path@x", false},
      {"http://host/?q=a@b", false},
      {"http://host#a@b", false},
      {"mailto:a@b.example", false},
      {"about:blank", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(has_credentials(url), expected) << url;
}

// Every answer, a refusal included, carries the same policy headers: no page may frame Quelo's, no type is
// guessed, nothing is cached, and the permissions policy holds even on a document Quelo did not mean to
// serve.
TEST(LocalAnswer, EveryAnswerCarriesThePolicies) {
  const LocalResponder responder = [](std::string_view path) -> std::expected<LocalResponse, std::string> {
    if (path == "/index.html")
      return LocalResponse{
          .body = "<p>hi</p>",
          .mime_type = "text/html",
          .headers = {{"Content-Security-Policy", "default-src 'self'"}, {"Cache-Control", "max-age=60"}}};
    if (path == "/main.js") return LocalResponse{.body = "1", .mime_type = "text/javascript", .headers = {}};
    return std::unexpected("asset not found: " + std::string(path));
  };
  const auto header = [](const LocalAnswer& answer, std::string_view name) {
    std::string found;
    int count = 0;
    for (const auto& [key, value] : answer.headers)
      if (key == name) found = value, ++count;
    return count == 1 ? found : "(" + std::to_string(count) + " headers)";
  };
  const LocalAnswer page = answer_local_request(responder, "/index.html", "https://avatar.example");
  const LocalAnswer script = answer_local_request(responder, "/main.js", "https://avatar.example");
  const LocalAnswer missing = answer_local_request(responder, "/nothing", "https://avatar.example");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "asset not found: /nothing");
  EXPECT_EQ(page.headers.front().first, "Content-Type");
  EXPECT_EQ(header(page, "Content-Security-Policy"), "default-src 'self'; frame-ancestors 'none'");
  EXPECT_EQ(header(missing, "Content-Type"), "text/plain; charset=utf-8");
  for (const LocalAnswer* answer : {&page, &script, &missing}) {
    EXPECT_NE(header(*answer, "Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(header(*answer, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(*answer, "Cache-Control"), "no-store");
    EXPECT_EQ(header(*answer, "Permissions-Policy"),
              "microphone=(self \"https://avatar.example\"), camera=(), display-capture=(), "
              "autoplay=(self \"https://avatar.example\"), geolocation=(), usb=(), payment=()");
  }
  EXPECT_EQ(permissions_policy(""),
            "microphone=(), camera=(), display-capture=(), autoplay=(self), "
            "geolocation=(), usb=(), payment=()");
  EXPECT_EQ(header_block({{"A", "1"}, {"B", "2"}}), "A: 1\r\nB: 2");
}

// The top frame, as an engine reports what it commits: the engine's blank start is kept, the app's page
// clears the history once, and anything else, however it got there, gives way to the app's page.
TEST(TopFrame, OnlyTheAppsPageStays) {
  const WindowRules rules{.top_frame_origin = "http://quelo.localhost", .microphone_origin = {}};
  TopFrame top(rules);
  using Act = TopFrame::Act;
  EXPECT_EQ(top.committed("data:text/html,"), Act::keep)
      << "nothing is guarded before the app's page is asked for";
  top.showing_app_page("http://quelo.localhost/");
  EXPECT_EQ(top.committed("data:text/html,"), Act::keep) << "the engine's blank start, before the app's page";
  EXPECT_EQ(top.committed("http://quelo.localhost/"), Act::keep_and_clear_history);
  EXPECT_EQ(top.committed("http://quelo.localhost/"), Act::keep);
  for (const char* intruder :
       {"about:blank", "data:text/html,<p>sign in</p>", "blob:http://quelo.localhost/5f0c",
        "blob:https://w.example/1", "http://bar@quelo.localhost/", "https://evil.example/", "data:text/html,",
        "chrome-error://chromewebdata/"})
    EXPECT_EQ(top.committed(intruder), Act::show_app_page) << intruder;
  EXPECT_EQ(top.app_page(), "http://quelo.localhost/");
}

}  // namespace
}  // namespace quelo::platform
