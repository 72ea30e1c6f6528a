#include "platform/chromium/browser_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/chromium_family.h"

namespace quelo::platform::chromium {
namespace {

bool is_executable(const std::filesystem::path& path) {
  return !path.empty() && ::access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path);
}

std::optional<std::filesystem::path> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    const auto candidate = std::filesystem::path(folder) / name;
    if (is_executable(candidate)) return candidate;
  }
  return std::nullopt;
}

// The browser marks its profile as in use with a link "SingletonLock" → "host-pid". A browser of an earlier Quelo
// still shutting down (Quelo was killed, and the browser got SIGTERM with it) would take the new start's page as
// its own and then quit, leaving no window: wait, a bounded time, until it has gone.
void wait_for_profile_release(const std::filesystem::path& profile_dir) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return;
  const std::string mine = std::string(host) + "-";
  for (int waited = 0; waited < 100; ++waited) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(profile_dir / "SingletonLock", error).string();
    if (error || !target.starts_with(mine)) return;
    const pid_t holder = static_cast<pid_t>(std::atol(target.c_str() + mine.size()));
    if (holder <= 0 || (::kill(holder, 0) != 0 && errno == ESRCH)) return;
    ::usleep(50 * 1000);
  }
}

// What the window decides that Chromium has no command line switch for, set in the profile's preferences before
// the browser reads them: printing (window.print() from any frame, the print shortcut) as the window's rules say;
// the browser keeps nothing typed into the page: no offer to save the gateway's token as a password (it belongs
// in the system's secret store, where Quelo keeps it), no autofill of addresses or cards; and it does not place
// the window itself.
void write_profile_preferences(const std::filesystem::path& profile_dir, bool printing) {
  const auto file = profile_dir / "Default" / "Preferences";
  nlohmann::json preferences = nlohmann::json::object();
  if (std::ifstream in(file); in) {
    preferences = nlohmann::json::parse(in, nullptr, false);
    if (!preferences.is_object()) preferences = nlohmann::json::object();
  }
  const auto set = [&preferences](const char* group, const char* key, bool value) {
    nlohmann::json& where = group != nullptr ? preferences[group] : preferences;
    if (!where.is_object()) where = nlohmann::json::object();
    where[key] = value;
  };
  set("printing", "enabled", printing);
  set(nullptr, "credentials_enable_service", false);
  set(nullptr, "credentials_enable_autosignin", false);
  set("profile", "password_manager_enabled", false);
  set("autofill", "profile_enabled", false);
  set("autofill", "credit_card_enabled", false);
  // Where the window goes is Quelo's to say (its own place file, kept whatever the engine): the browser's own
  // memory of the app window's place would move it again after Quelo has placed it.
  if (auto browser = preferences.find("browser"); browser != preferences.end() && browser->is_object()) {
    browser->erase("app_window_placement");
    browser->erase("window_placement");
  }
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  const auto written = file.string() + ".quelo";
  if (std::ofstream out(written, std::ios::trunc); out) {
    out << preferences.dump();
    out.close();
    if (out) std::filesystem::rename(written, file, error);
  }
}

// Chromium reads only the last --enable-features and the last --disable-features: a test run's own list in
// QUELO_BROWSER_ARGS would silently drop the launcher's. Leaves one of each, naming every feature once, in order.
void merge_feature_lists(std::vector<std::string>& arguments) {
  for (const std::string_view prefix : {"--enable-features=", "--disable-features="}) {
    std::vector<std::string> features;
    std::erase_if(arguments, [&](const std::string& argument) {
      if (!argument.starts_with(prefix)) return false;
      std::istringstream list(argument.substr(prefix.size()));
      for (std::string feature; std::getline(list, feature, ',');) {
        if (!feature.empty() && std::ranges::find(features, feature) == features.end()) features.push_back(feature);
      }
      return true;
    });
    if (features.empty()) continue;
    std::string merged(prefix);
    for (const auto& feature : features) merged += (merged.size() > prefix.size() ? "," : "") + feature;
    arguments.push_back(std::move(merged));
  }
}

}  // namespace

std::optional<std::filesystem::path> find_browser() {
  if (const char* chosen = std::getenv("QUELO_BROWSER"); chosen != nullptr && *chosen != '\0') {
    const std::filesystem::path path(chosen);
    if (path.is_absolute()) return is_executable(path) ? std::optional(path) : std::nullopt;
    return on_path(chosen);
  }
  for (const char* name : {"chromium", "google-chrome", "google-chrome-stable", "microsoft-edge",
                           "microsoft-edge-stable"}) {
    if (auto found = on_path(name)) return found;
  }
  return std::nullopt;
}

std::vector<std::string> browser_arguments(const LaunchOptions& options, bool as_root) {
  std::vector<std::string> arguments{
      "--remote-debugging-pipe",
      "--user-data-dir=" + options.profile_dir.string(),
      "--app=" + options.first_url,
      "--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height),
      "--class=" + options.window_class,
      // Quelo's window talks to the user's gateway and the avatar's service, nothing of Google's.
      "--no-first-run",
      "--no-default-browser-check",
      "--hide-crash-restore-bubble",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-breakpad",
      "--disable-client-side-phishing-detection",
      "--disable-domain-reliability",
      "--metrics-recording-only",
      "--password-store=basic",
      std::string(kAutoplayWithoutGesture),
      // What the app window does not use, measured flag by flag (bench/startup_memory.sh, FLAGS_SWEEP=1):
      // a 360×640 page and a video composite fast enough in software, and the GPU process without a GPU to drive
      // costs ~40 MB (the software fallback stays, for a widget that draws with WebGL); the spare renderer Chromium
      // keeps ready for the next site costs ~6 MB, and the window never opens another site. Site isolation stays:
      // the widget's frame keeps a renderer process of its own.
      "--disable-gpu",
      "--disable-features=SpareRendererForSitePerProcess",
  };
  if (options.position) {
    arguments.push_back("--window-position=" + std::to_string(options.position->first) + "," +
                        std::to_string(options.position->second));
  }
  if (options.dark) arguments.emplace_back("--force-dark-mode");
  if (as_root) {
    arguments.emplace_back("--no-sandbox");
    // Quelo says once on stderr that the sandbox is off; the browser's own warning bar would push the page down
    // inside the window, under the spot where the user (or a test) points.
    arguments.emplace_back("--test-type");
  }
  for (const auto& extra : options.extra_arguments) arguments.push_back(extra);
  merge_feature_lists(arguments);
  return arguments;
}

std::expected<RunningBrowser, std::string> launch_browser(const LaunchOptions& options) {
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    std::fprintf(stderr, "quelo: running as root, so the browser runs without its sandbox (--no-sandbox)\n");
  }
  std::error_code error;
  std::filesystem::create_directories(options.profile_dir, error);
  if (error) return std::unexpected("cannot create the browser profile folder " + options.profile_dir.string());
  wait_for_profile_release(options.profile_dir);
  write_profile_preferences(options.profile_dir, options.printing);

  // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
  const std::string program = options.browser.string();
  std::vector<std::string> arguments = browser_arguments(options, as_root);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int commands[2];   // we write, the browser reads on fd 3
  int messages[2];   // the browser writes on fd 4, we read
  if (::pipe2(commands, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(messages, O_CLOEXEC) != 0) {
    ::close(commands[0]);
    ::close(commands[1]);
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  }
  const pid_t parent = ::getpid();
  const bool keep_output = std::getenv("QUELO_BROWSER_LOG") != nullptr;
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    // Move the ends above 4 first, so that placing one never overwrites the other.
    const int read_end = ::fcntl(commands[0], F_DUPFD, 10);
    const int write_end = ::fcntl(messages[1], F_DUPFD, 10);
    if (read_end < 0 || write_end < 0 || ::dup2(read_end, 3) != 3 || ::dup2(write_end, 4) != 4) ::_exit(127);
    ::close_range(5, ~0U, 0);
    if (!keep_output) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 4) ::close(null);
      }
    }
    ::setsid();  // keyboard signals of a terminal go to Quelo, which then takes the browser down with it
    ::signal(SIGPIPE, SIG_DFL);  // Quelo ignores it (see DevToolsPipe); the browser keeps its own manners
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(commands[0]);
  ::close(messages[1]);
  return RunningBrowser{.pid = pid, .to_browser = commands[1], .from_browser = messages[0]};
}

}  // namespace quelo::platform::chromium
