// Finds a Chromium-family browser and starts it as Quelo's own app window, driven over the DevTools pipe.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quelo::platform::chromium {

// The browser to drive: the path in QUELO_BROWSER when set, else the first of Debian's chromium,
// google-chrome and microsoft-edge found on the PATH. Nothing when there is none.
std::optional<std::filesystem::path> find_browser();

struct LaunchOptions {
  std::filesystem::path browser;
  std::filesystem::path profile_dir;  // Quelo's own, never the user's browser profile
  std::string first_url;              // what the app window shows until the host loads its page
  std::string window_class;           // WM_CLASS, so the desktop entry's icon and name apply
  int width = 360;
  int height = 640;
  std::optional<std::pair<int, int>> position{};  // the window's top-left corner on the desktop
  bool dark = false;
  bool printing = false;  // whether window.print() and the print shortcut may open the print dialog
  std::vector<std::string> extra_arguments;  // QUELO_BROWSER_ARGS, split at spaces (test runs)
};

// The command line, without the program itself. `as_root` adds --no-sandbox, since Chromium's sandbox refuses
// to start as root, and --test-type, which keeps the browser from showing a warning bar about it.
std::vector<std::string> browser_arguments(const LaunchOptions& options, bool as_root);

struct RunningBrowser {
  pid_t pid = -1;
  int to_browser = -1;    // our end of the browser's fd 3
  int from_browser = -1;  // our end of the browser's fd 4
};

// Starts the browser. It ends with us: when this process dies, the pipe closes and the browser quits, and the
// kernel also sends it SIGTERM.
std::expected<RunningBrowser, std::string> launch_browser(const LaunchOptions& options);

}  // namespace quelo::platform::chromium
