// The claim is an exclusive lock on a file beside the profile (the kernel drops it when the process ends, however
// it ends); the request to show the window goes through a local socket beside it, reachable only by the
// profile's owner. Both work without a session bus.
#include <fcntl.h>
#include <glib.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/web_engine.h"
#include "platform/single_instance.h"

namespace quelo::platform {
namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr std::string_view kRequest = "show\n";
constexpr std::string_view kAnswer = "shown\n";
// A later start waits this long for the running one: for its socket while it starts, for its answer while its
// window comes up.
constexpr auto kPatience = std::chrono::seconds(20);

std::string error_text(int number) { return std::strerror(number); }

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void set_receive_timeout(int socket, std::chrono::milliseconds timeout) {
  timeval value{.tv_sec = static_cast<time_t>(timeout.count() / 1000),
                .tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

// Sends the request and waits for the answer; false when no running start answers in time.
bool ask_to_show(const std::filesystem::path& socket_path) {
  const auto address = socket_address(socket_path);
  if (!address) return false;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (peer < 0) return false;
    if (connect(peer, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      set_receive_timeout(peer, std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
      char answer[16] = {};
      const bool sent = send(peer, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) ==
                        static_cast<ssize_t>(kRequest.size());
      const ssize_t got = sent ? recv(peer, answer, sizeof answer - 1, MSG_WAITALL) : -1;
      close(peer);
      return got > 0 && std::string_view(answer, static_cast<std::size_t>(got)) == kAnswer;
    }
    close(peer);
    // The running start has the lock but not yet its socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

struct InstanceClaim::Impl {
  int lock = -1;
  int listener = -1;
  guint watch = 0;
  WebWindow* window = nullptr;

  ~Impl() {
    if (watch != 0) g_source_remove(watch);
    if (listener >= 0) close(listener);
    if (lock >= 0) close(lock);
  }
};

InstanceClaim::InstanceClaim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceClaim::~InstanceClaim() = default;

namespace {

// Shows the window to the one who asked: its own user only (the folder is the owner's alone; the peer's
// credentials are checked all the same).
gboolean on_request(gint listener, GIOCondition, gpointer data) {
  auto* impl = static_cast<InstanceClaim::Impl*>(data);
  const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return G_SOURCE_CONTINUE;
  ucred credentials{};
  socklen_t size = sizeof credentials;
  char request[16] = {};
  set_receive_timeout(peer, std::chrono::milliseconds(2000));
  if (getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == getuid() &&
      recv(peer, request, kRequest.size(), MSG_WAITALL) == static_cast<ssize_t>(kRequest.size()) &&
      std::string_view(request, kRequest.size()) == kRequest) {
    impl->window->impl().present();
    send(peer, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
  }
  close(peer);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void InstanceClaim::answer_later_starts(WebWindow& window) {
  impl_->window = &window;
  if (impl_->listener >= 0) impl_->watch = g_unix_fd_add(impl_->listener, G_IO_IN, on_request, impl_.get());
}

InstanceStart claim_profile(const std::filesystem::path& profile) {
  const auto unguarded = [&](const std::string& why) {
    std::fprintf(stderr, "a second start on this profile cannot be told apart: %s\n", why.c_str());
    return InstanceStart{};
  };
  if (g_mkdir_with_parents(profile.c_str(), 0700) != 0) return unguarded(profile.string() + ": " + error_text(errno));
  auto impl = std::make_unique<InstanceClaim::Impl>();
  const std::filesystem::path lock_path = profile / kLockName;
  const std::filesystem::path socket_path = profile / kSocketName;
  impl->lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (impl->lock < 0) return unguarded(lock_path.string() + ": " + error_text(errno));
  if (flock(impl->lock, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return unguarded(lock_path.string() + ": " + error_text(errno));
    if (ask_to_show(socket_path)) {
      std::fprintf(stderr, "Quelo is already running: its window is brought to the front\n");
    } else {
      std::fprintf(stderr, "Quelo is already running, but its window did not answer\n");
    }
    return InstanceStart{.claim = nullptr, .another_runs = true};
  }

  // The lock is ours: a socket left by a run that ended without removing it is stale.
  const auto address = socket_address(socket_path);
  if (!address) {
    std::fprintf(stderr, "a second start cannot bring this window to the front: the path %s is too long\n",
                 socket_path.c_str());
    return InstanceStart{.claim = std::make_unique<InstanceClaim>(std::move(impl)), .another_runs = false};
  }
  unlink(socket_path.c_str());
  impl->listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (impl->listener < 0 ||
      bind(impl->listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      listen(impl->listener, 8) != 0) {
    std::fprintf(stderr, "a second start cannot bring this window to the front: %s: %s\n", socket_path.c_str(),
                 error_text(errno).c_str());
    if (impl->listener >= 0) close(impl->listener);
    impl->listener = -1;
  }
  return InstanceStart{.claim = std::make_unique<InstanceClaim>(std::move(impl)), .another_runs = false};
}

}  // namespace quelo::platform
