// The pipe against a real browser: answers find their commands, events carry their session, errors come back
// as values, and the browser's end going away is heard.
#include "platform/chromium/devtools_pipe.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>

#include "platform/chromium/browser_launcher.h"

namespace quelo::platform::chromium {
namespace {

using nlohmann::json;

// Runs the default main context until `done` holds or the deadline passes.
bool run_until(const std::function<bool()>& done, int seconds = 60) {
  const gint64 deadline = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  return done();
}

class RealBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto browser = find_browser();
    if (!browser) GTEST_SKIP() << "no Chromium-family browser on this machine";
    profile_ = std::filesystem::temp_directory_path() / ("quelo-pipe-test-" + std::to_string(::getpid()));
    // Headless: these tests need no display.
    auto launched = launch_browser({.browser = *browser,
                                    .profile_dir = profile_,
                                    .first_url = "about:blank",
                                    .window_class = "quelo-test",
                                    .extra_arguments = {"--headless"}});
    ASSERT_TRUE(launched) << launched.error();
    pid_ = launched->pid;
    pipe_ = std::make_unique<DevToolsPipe>(
        launched->to_browser, launched->from_browser,
        [this](std::string_view method, const json& params, std::string_view session) {
          events_.push_back({std::string(method), params, std::string(session)});
        },
        [this] { closed_ = true; });
  }
  void TearDown() override {
    pipe_.reset();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(profile_, ignored);
  }

  // Sends a command and waits for its answer.
  CommandAnswer ask(std::string_view method, json params = json::object(), std::string_view session = {}) {
    std::optional<CommandAnswer> answer;
    pipe_->send(method, std::move(params), session, [&](const CommandAnswer& got) { answer = got; });
    EXPECT_TRUE(run_until([&] { return answer.has_value(); })) << method << " was never answered";
    return answer.value_or(CommandAnswer{});
  }

  struct Event {
    std::string method;
    json params;
    std::string session;
  };
  std::filesystem::path profile_;
  pid_t pid_ = -1;
  std::unique_ptr<DevToolsPipe> pipe_;
  std::vector<Event> events_;
  bool closed_ = false;
};

TEST_F(RealBrowser, AnswersFindTheirCommandsAndErrorsAreValues) {
  std::optional<CommandAnswer> version, missing, target;
  // Three commands in flight at once; each answer reaches its own command.
  pipe_->send("Browser.getVersion", json::object(), {}, [&](const CommandAnswer& a) { version = a; });
  pipe_->send("No.suchMethod", json::object(), {}, [&](const CommandAnswer& a) { missing = a; });
  pipe_->send("Target.getTargets", json::object(), {}, [&](const CommandAnswer& a) { target = a; });
  ASSERT_TRUE(run_until([&] { return version && missing && target; }));
  EXPECT_TRUE(version->ok);
  EXPECT_TRUE(version->result.value("product", "").starts_with("HeadlessChrome") ||
              version->result.value("product", "").starts_with("Chrome"))
      << version->result.dump();
  EXPECT_FALSE(missing->ok);
  EXPECT_NE(missing->error.find("wasn't found"), std::string::npos) << missing->error;
  EXPECT_TRUE(target->ok);
  EXPECT_TRUE(target->result.contains("targetInfos"));
}

TEST_F(RealBrowser, EventsCarryTheSessionOfTheirTarget) {
  const auto created = ask("Target.createTarget", {{"url", "about:blank"}});
  ASSERT_TRUE(created.ok) << created.error;
  const auto attached =
      ask("Target.attachToTarget", {{"targetId", created.result["targetId"]}, {"flatten", true}});
  ASSERT_TRUE(attached.ok) << attached.error;
  const std::string session = attached.result["sessionId"];
  ASSERT_TRUE(ask("Runtime.enable", json::object(), session).ok);
  const auto evaluated =
      ask("Runtime.evaluate", {{"expression", "'a\\u0000b'.length + 40"}, {"returnByValue", true}}, session);
  ASSERT_TRUE(evaluated.ok) << evaluated.error;
  EXPECT_EQ(evaluated.result["result"]["value"], 43);
  // The browser's session knows no Runtime domain: the same command without the session fails.
  EXPECT_FALSE(ask("Runtime.evaluate", {{"expression", "1"}}).ok);
  bool context_event = false;
  for (const Event& event : events_) {
    if (event.method == "Runtime.executionContextCreated") {
      EXPECT_EQ(event.session, session);
      context_event = true;
    }
  }
  EXPECT_TRUE(context_event);
}

TEST_F(RealBrowser, TheBrowserGoingAwayIsHeardAndLaterCommandsFailAtOnce) {
  std::optional<CommandAnswer> in_flight;
  pipe_->send("Browser.close", json::object(), {}, [&](const CommandAnswer& a) { in_flight = a; });
  ASSERT_TRUE(run_until([&] { return closed_; }));
  EXPECT_TRUE(in_flight.has_value());
  std::optional<CommandAnswer> late;
  pipe_->send("Browser.getVersion", json::object(), {}, [&](const CommandAnswer& a) { late = a; });
  ASSERT_TRUE(late.has_value());
  EXPECT_FALSE(late->ok);
  EXPECT_EQ(late->error, "the browser has gone");
}

// What a page writes to its console reaches the pipe as an event, and a frame decides its size: a message
// over the pipe's limit is skipped without being held, an answer over it fails its command, and the pipe goes
// on.
TEST_F(RealBrowser, AMessageOverTheLimitIsSkippedAndThePipeGoesOn) {
  const CommandAnswer target = ask("Target.createTarget", {{"url", "about:blank"}});
  ASSERT_TRUE(target.ok) << target.error;
  const CommandAnswer attached =
      ask("Target.attachToTarget", {{"targetId", target.result.value("targetId", "")}, {"flatten", true}});
  ASSERT_TRUE(attached.ok) << attached.error;
  const std::string session = attached.result.value("sessionId", "");
  ASSERT_TRUE(ask("Runtime.enable", json::object(), session).ok);

  const std::string over_the_limit = "'x'.repeat(" + std::to_string(kMaxPipeMessageBytes + 1024) + ")";
  events_.clear();
  ASSERT_TRUE(
      ask("Runtime.evaluate", {{"expression", "console.log(" + over_the_limit + "); 1"}}, session).ok);
  const CommandAnswer after = ask("Runtime.evaluate", {{"expression", "console.log('small'); 2"}}, session);
  ASSERT_TRUE(after.ok) << after.error;
  ASSERT_TRUE(run_until([&] {
    for (const Event& event : events_)
      if (event.method == "Runtime.consoleAPICalled" &&
          event.params.dump().find("small") != std::string::npos)
        return true;
    return false;
  }));
  for (const Event& event : events_)
    EXPECT_LT(event.params.dump().size(), kMaxPipeMessageBytes) << event.method;

  const CommandAnswer too_long =
      ask("Runtime.evaluate", {{"expression", over_the_limit}, {"returnByValue", true}}, session);
  EXPECT_FALSE(too_long.ok);
  EXPECT_EQ(too_long.error, "the browser's answer was too long");
  EXPECT_TRUE(ask("Browser.getVersion").ok) << "the pipe goes on";
}

// A write to a browser that has died fails like any other loss of the browser; it does not end the process.
TEST_F(RealBrowser, AWriteToADeadBrowserIsHeardAsItsGoing) {
  ASSERT_TRUE(ask("Browser.getVersion").ok);
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  std::optional<CommandAnswer> answer;
  // Enough to fill the pipe's buffer, so the write meets the closed end however the reads went.
  pipe_->send("Runtime.evaluate", {{"expression", std::string(256 * 1024, ' ') + "1"}}, {},
              [&](const CommandAnswer& got) { answer = got; });
  ASSERT_TRUE(run_until([&] { return closed_ && answer.has_value(); }, 10));
  EXPECT_FALSE(answer->ok);
}

}  // namespace
}  // namespace quelo::platform::chromium
