#include "platform/webkitgtk/web_process_sandbox.h"

#include <cstdio>
#include <expected>
#include <string>

#include "platform/webkitgtk/writable_folders.h"

namespace quelo::platform {
namespace {

// The programs WebKit itself starts for its sandbox, at the paths it was built with.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// An enabled sandbox that cannot start ends every web process, so bubblewrap is tried first with the
// namespaces WebKit asks for. Containers without user namespaces fail here.
std::expected<void, std::string> bubblewrap_can_run() {
  if (!give_sandbox_a_runtime_folder()) return std::unexpected("no folder can hold its sockets");
  for (const char* program : {kBubblewrap, kDbusProxy})
    if (!g_file_test(program, G_FILE_TEST_IS_EXECUTABLE))
      return std::unexpected(std::string(program) + " is missing");
  const char* argv[] = {kBubblewrap,
                        "--ro-bind",
                        "/",
                        "/",
                        "--dev",
                        "/dev",
                        "--proc",
                        "/proc",
                        "--unshare-pid",
                        "--unshare-net",
                        "--unshare-ipc",
                        "--unshare-uts",
                        "--die-with-parent",
                        "--",
                        "/bin/true",  // not looked up: the search path may be empty or lead elsewhere
                        nullptr};
  gchar* errors = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                                    nullptr, nullptr, nullptr, &errors, &status, &error);
  std::string reason;
  if (!spawned) {
    reason = error->message;
    g_error_free(error);
  } else if (!g_spawn_check_wait_status(status, nullptr)) {
    reason = errors != nullptr && *errors != '\0' ? g_strstrip(errors) : "bubblewrap failed";
  }
  g_free(errors);
  if (!reason.empty()) return std::unexpected("bubblewrap cannot start here (" + reason + ")");
  return {};
}

}  // namespace

void enable_web_process_sandbox(WebKitWebContext* context) {
  if (auto usable = bubblewrap_can_run(); !usable) {
    std::fprintf(stderr, "the web view's content processes run without a sandbox: %s\n",
                 usable.error().c_str());
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace quelo::platform
