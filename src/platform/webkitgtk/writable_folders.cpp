#include "platform/webkitgtk/writable_folders.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace quelo::platform {
namespace {

// A page's worth: enough for bubblewrap's information file and a socket's entry.
constexpr std::size_t kProbeBytes = 4096;

std::string absolute_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : "";
}

// The folder GLib answers for the user's runtime folder, worked out without asking GLib, which would keep it.
std::string user_runtime_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') return runtime;
  if (auto cache = absolute_environment("XDG_CACHE_HOME"); !cache.empty()) return cache;
  if (auto home = absolute_environment("HOME"); !home.empty()) return home + "/.cache";
  return {};
}

std::string error_text(int number) { return std::strerror(number); }

bool find_runtime_folder();

}  // namespace

std::expected<void, std::string> folder_takes_a_file(const std::filesystem::path& folder) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return std::unexpected(error_text(errno));
  std::string probe = (folder / ".quelo-write-check-XXXXXX").string();
  const int file = g_mkstemp_full(probe.data(), O_RDWR | O_CLOEXEC, 0600);
  if (file < 0) return std::unexpected(error_text(errno));
  const std::string bytes(kProbeBytes, '\0');
  const ssize_t written = ::write(file, bytes.data(), bytes.size());
  const int write_error = errno;
  // A full file system may take the bytes into the page cache and refuse them only when they are written out.
  const bool synced = written == static_cast<ssize_t>(bytes.size()) && ::fsync(file) == 0;
  const int sync_error = errno;
  ::close(file);
  ::unlink(probe.c_str());
  if (written != static_cast<ssize_t>(bytes.size())) return std::unexpected(error_text(written < 0 ? write_error : ENOSPC));
  if (!synced) return std::unexpected(error_text(sync_error));
  return {};
}

bool give_sandbox_a_runtime_folder() {
  static const bool given = [] { return find_runtime_folder(); }();
  return given;
}

namespace {

bool find_runtime_folder() {
  const std::string own = user_runtime_folder();
  if (own.empty()) return true;  // GLib then answers a folder of its own choosing; nothing to check here
  auto usable = folder_takes_a_file(own);
  if (usable) return true;
  GError* error = nullptr;
  gchar* spare = g_dir_make_tmp("quelo-runtime-XXXXXX", &error);  // owner only
  if (spare == nullptr) {
    std::fprintf(stderr, "the folder %s cannot take a file (%s), nor can the temporary folder (%s)\n", own.c_str(),
                 usable.error().c_str(), error->message);
    g_error_free(error);
    return false;
  }
  const std::string spare_folder = spare;
  g_free(spare);
  if (auto spare_usable = folder_takes_a_file(spare_folder); !spare_usable) {
    std::fprintf(stderr, "the folder %s cannot take a file (%s), nor can %s (%s)\n", own.c_str(),
                 usable.error().c_str(), spare_folder.c_str(), spare_usable.error().c_str());
    std::error_code ignored;
    std::filesystem::remove_all(spare_folder, ignored);
    return false;
  }
  g_setenv("XDG_RUNTIME_DIR", spare_folder.c_str(), TRUE);
  std::fprintf(stderr, "the folder %s cannot take a file (%s): the web view's sandbox keeps its sockets in %s\n",
               own.c_str(), usable.error().c_str(), spare_folder.c_str());
  return true;
}

}  // namespace

void say_if_profile_unwritable(const std::filesystem::path& profile) {
  if (auto usable = folder_takes_a_file(profile); !usable) {
    std::fprintf(stderr, "the profile folder %s cannot take a file (%s): settings changed now are not kept\n",
                 profile.c_str(), usable.error().c_str());
  }
}

}  // namespace quelo::platform
