// The browser's command line: Chromium reads only the last --enable-features and --disable-features, so the
// launcher's own feature lists and a test run's (QUELO_BROWSER_ARGS) end up in one of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/chromium/browser_launcher.h"

namespace quelo::platform::chromium {
namespace {

using Words = std::vector<std::string>;

// Fixed launch options, so across calls only extra_arguments changes.
Words arguments_with(const Words& extra) {
  return browser_arguments({.browser = "/usr/bin/chromium",
                            .profile_dir = "/tmp/profile",
                            .first_url = "data:text/html,",
                            .window_class = "quelo",
                            .extra_arguments = extra},
                           false);
}

// Every argument starting with `prefix`, and the features each names.
std::vector<Words> feature_lists(const Words& arguments, const std::string& prefix) {
  // The text after the prefix is split on commas; getline keeps empty pieces, so "X,,Y" yields X,
  // "", Y, and an empty name left in by the launcher would show up here.
  std::vector<Words> lists;
  for (const auto& argument : arguments) {
    if (!argument.starts_with(prefix)) continue;
    Words features;
    std::istringstream list(argument.substr(prefix.size()));
    for (std::string feature; std::getline(list, feature, ',');) features.push_back(feature);
    lists.push_back(features);
  }
  return lists;
}

// True only for exactly one occurrence, so a feature named twice after the lists are merged also
// fails.
bool names(const Words& list, const std::string& feature) {
  return std::ranges::count(list, feature) == 1;
}

TEST(BrowserArguments, OneListOfEachKindNamingTheLaunchersFeaturesAndATestRunsOwn) {
  // The disabled list from a run with no switches of its own is the baseline every case adds to;
  // at(0) throws if there is no such list.
  const Words launchers = feature_lists(arguments_with({}), "--disable-features=").at(0);
  ASSERT_FALSE(launchers.empty());
  struct Case {
    const char* what;
    Words extra;
    Words disabled;  // besides the launcher's own
    Words enabled;
  };
  // The third case repeats launchers.front(), so the exact size check below shows that a name
  // shared with the launcher is not listed twice.
  const Case cases[] = {
      {"no switches of the run's own", {}, {}, {}},
      {"a run that disables a feature of its own",
       {"--allow-loopback-in-peer-connection", "--disable-features=WebRtcHideLocalIpsWithMdns"},
       {"WebRtcHideLocalIpsWithMdns"},
       {}},
      {"two lists of the run's, one naming a feature the launcher names too",
       {"--disable-features=A,B", "--disable-features=" + launchers.front() + ",C"},
       {"A", "B", "C"},
       {}},
      {"enabled features, empty names dropped", {"--enable-features=X,,Y", "--enable-features=Y"}, {}, {"X", "Y"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const Words arguments = arguments_with(test.extra);
    const auto disabled = feature_lists(arguments, "--disable-features=");
    ASSERT_EQ(disabled.size(), 1u);
    for (const auto& feature : launchers) EXPECT_TRUE(names(disabled[0], feature)) << feature;
    for (const auto& feature : test.disabled) EXPECT_TRUE(names(disabled[0], feature)) << feature;
    // Example: a launcher with N features plus the run's A, B and C must give exactly N+3; a
    // duplicated launcher feature would give N+4.
    EXPECT_EQ(disabled[0].size(), launchers.size() + test.disabled.size());
    const auto enabled = feature_lists(arguments, "--enable-features=");
    // When no case names enabled features, no --enable-features switch may appear at all.
    if (test.enabled.empty()) {
      EXPECT_TRUE(enabled.empty());
    } else {
      ASSERT_EQ(enabled.size(), 1u);
      // Order of first mention is kept: X then Y, and the second list's Y is not added again.
      EXPECT_EQ(enabled[0], test.enabled);
    }
    // The run's other switches are kept.
    for (const auto& extra : test.extra) {
      if (!extra.starts_with("--disable-features=") && !extra.starts_with("--enable-features=")) {
        EXPECT_EQ(std::ranges::count(arguments, extra), 1) << extra;
      }
    }
  }
}

}  // namespace
}  // namespace quelo::platform::chromium
