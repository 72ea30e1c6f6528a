// Real HTTP peers on 127.0.0.1, shared by the command tests and the relay benchmark: a cpp-httplib server, a
// raw socket peer for what a well-behaved server never does, a scripted peer for what happens over time, and
// a slow peer that keeps many callers waiting at once.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quelo::testing_support {

// The few places where Winsock differs from POSIX sockets. Socket handles are kept as int: Winsock's are
// small numbers too, and INVALID_SOCKET reads as -1.
#ifdef _WIN32
// Winsock must be started once per process before any socket is made.
inline const bool kSocketsStarted = [] {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();
inline constexpr int kNoSignal = 0;  // Winsock raises no signal when the other end has gone
inline void close_socket(int fd) { closesocket(static_cast<SOCKET>(fd)); }
inline int poll_sockets(pollfd* fds, std::size_t count, int timeout_ms) {
  return WSAPoll(fds, static_cast<ULONG>(count), timeout_ms);
}
inline void set_nonblocking(int fd) {
  u_long on = 1;
  ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &on);
}
inline void set_environment(const char* name, const char* value) { _putenv_s(name, value); }
inline void unset_environment(const char* name) { _putenv_s(name, ""); }
#else
inline constexpr int kNoSignal = MSG_NOSIGNAL;
inline void close_socket(int fd) { close(fd); }
inline int poll_sockets(pollfd* fds, std::size_t count, int timeout_ms) {
  return poll(fds, static_cast<nfds_t>(count), timeout_ms);
}
inline void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
inline void set_environment(const char* name, const char* value) { setenv(name, value, 1); }
inline void unset_environment(const char* name) { unsetenv(name); }
#endif

inline pollfd poll_entry(int fd, short events) {
  pollfd entry{};
  entry.fd = static_cast<decltype(entry.fd)>(fd);
  entry.events = events;
  return entry;
}

// Waits up to `timeout_ms` for the socket to have something to read (or to be closed by its peer).
inline bool wait_readable(int fd, int timeout_ms) {
  pollfd ready = poll_entry(fd, POLLIN);
  return poll_sockets(&ready, 1, timeout_ms) > 0;
}

template <typename Value>
void set_socket_option(int fd, int level, int name, const Value& value) {
  setsockopt(fd, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

// A listening TCP socket on a free port of 127.0.0.1.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog, bool nonblocking = false) {
    fd_ = static_cast<int>(socket(AF_INET, SOCK_STREAM, 0));
    if (nonblocking) set_nonblocking(fd_);
    set_socket_option(fd_, SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, backlog);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() { close_socket(fd_); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// How many bytes the request starting in `data` has in all (head and Content-Length body), or nothing while
// its head is still incomplete.
inline std::optional<std::size_t> http_request_size(const std::string& data) {
  auto head_end = data.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  std::string head = data.substr(0, head_end);
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t length = 0;
  if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
    length = std::stoul(head.substr(at + 17));
  return head_end + 4 + length;
}

// One request from the connection, read until it is complete, the peer stops sending or 2 s pass quietly.
inline std::string read_http_request(int fd) {
  std::string data;
  char buffer[4096];
  std::optional<std::size_t> wanted;
  while (!wanted || data.size() < *wanted) {
    if (!wait_readable(fd, 2000)) break;
    const auto got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
    if (!wanted) wanted = http_request_size(data);
  }
  return data;
}

// cpp-httplib on a free loopback port; the handlers are set before start().
class HttpServer {
 public:
  httplib::Server server;

  void start() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
  }
  ~HttpServer() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int port_ = 0;
  std::thread thread_;
};

// A peer on a raw socket, one connection at a time, for what a well-behaved server never does: stall, cut a
// body short, or echo back the exact bytes of the request it got.
class RawPeer {
 public:
  // Gets the request bytes; returns the bytes to answer with, or nothing to keep the connection open and
  // silent.
  using Behaviour = std::function<std::optional<std::string>(const std::string& request)>;

  explicit RawPeer(Behaviour behaviour) : behaviour_(std::move(behaviour)), listener_(512) {
    thread_ = std::thread([this] { serve(); });
  }
  ~RawPeer() {
    stopping_ = true;
    thread_.join();
    for (int fd : held_) close_socket(fd);
  }

  int port() const { return listener_.port(); }
  std::string url(const std::string& path) const { return listener_.url(path); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stopping_) {
      if (!wait_readable(listener_.fd(), 50)) continue;
      const int fd = static_cast<int>(accept(listener_.fd(), nullptr, nullptr));
      if (fd < 0) continue;
      ++connections_;
      std::string request = read_http_request(fd);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      if (auto answer = behaviour_(request)) {
        send(fd, answer->data(), answer->size(), kNoSignal);
        close_socket(fd);
      } else {
        held_.push_back(fd);
      }
    }
  }

  Behaviour behaviour_;
  LoopbackListener listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
  std::thread thread_;
};

// Answers every request with "ok" a fixed time after it arrived in full, however many connections wait: one
// thread polls them all, as a server built for slow answers would, so the callers, not the peer, set the
// pace.
class SlowPeer {
 public:
  explicit SlowPeer(std::chrono::milliseconds delay) : delay_(delay), listener_(4096, true) {
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowPeer() {
    stopping_ = true;
    thread_.join();
  }

  std::string url(const std::string& path) const { return listener_.url(path); }
  // When the latest request arrived in full: how long the callers took to get every request out.
  std::chrono::steady_clock::time_point last_request_at() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(last_request_at_.load()));
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    int fd;
    std::string request;
    std::optional<Clock::time_point> answer_at;
  };

  void serve() {
    static constexpr std::string_view kAnswer =
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    while (!stopping_) {
      // Wake for the earliest answer due, and at least every 50 ms to notice the end.
      auto now = Clock::now();
      auto wait = std::chrono::milliseconds(50);
      for (const auto& c : connections)
        if (c.answer_at)
          wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                    std::max(*c.answer_at - now, Clock::duration::zero())));
      fds.assign(1, poll_entry(listener_.fd(), POLLIN));
      for (const auto& c : connections) fds.push_back(poll_entry(c.fd, c.answer_at ? 0 : POLLIN));
      poll_sockets(fds.data(), fds.size(), static_cast<int>(wait.count()));

      now = Clock::now();
      // Only the connections poll saw ready are read, so a thousand idle ones cost no calls; those accepted
      // below are polled on the next round.
      for (std::size_t i = 0; i < connections.size(); ++i) {
        auto& c = connections[i];
        if (!c.answer_at && fds[i + 1].revents != 0) {
          char buffer[4096];
          decltype(recv(c.fd, buffer, sizeof buffer, 0)) got;
          while ((got = recv(c.fd, buffer, sizeof buffer, 0)) > 0)
            c.request.append(buffer, static_cast<size_t>(got));
          // Answering before the whole body is read would close on unread bytes, which resets the connection.
          if (auto size = http_request_size(c.request); size && c.request.size() >= *size) {
            c.answer_at = now + delay_;
            last_request_at_ = now.time_since_epoch().count();
          }
          if (got == 0) c.answer_at = now;  // the caller gave up; nothing to wait for
        } else if (c.answer_at && now >= *c.answer_at) {
          send(c.fd, kAnswer.data(), kAnswer.size(), kNoSignal);
          close_socket(c.fd);
          c.fd = -1;
        }
      }
      std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
      while (true) {
        const int fd = static_cast<int>(accept(listener_.fd(), nullptr, nullptr));
        if (fd < 0) break;
        set_nonblocking(fd);
        connections.push_back({fd, {}, {}});
      }
    }
    for (auto& c : connections) close_socket(c.fd);
  }

  std::chrono::milliseconds delay_;
  LoopbackListener listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<Clock::rep> last_request_at_{0};
  std::thread thread_;
};

// A peer on a raw socket that plays a script to each connection, one at a time: what it sends and when, and
// how it ends. Scripts are for what a server does over time: drip a body, stop half-way until released, cut a
// chunked body, reset the connection, or greet first and speak no HTTP at all (an SSH server).
class ScriptedPeer {
 public:
  struct Step {
    std::string bytes;      // sent as one write
    bool wait_for_release;  // before sending: hold until release() is called
  };
  enum class Ending { close, reset, hold };

  explicit ScriptedPeer(std::vector<Step> steps, Ending ending = Ending::close, bool greets_first = false)
      : steps_(std::move(steps)), ending_(ending), greets_first_(greets_first), listener_(16) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedPeer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    thread_.join();
    for (int fd : held_) close_socket(fd);
  }

  std::string url(const std::string& path) const { return listener_.url(path); }
  void release() {
    std::lock_guard lock(mutex_);
    ++releases_;
    released_.notify_all();
  }
  int connections() const { return connections_; }

 private:
  // Waits for the next release; false when the peer is stopping.
  bool wait_for_release(int& used) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return stopping_ || releases_ > used; });
    ++used;
    return !stopping_;
  }

  void serve() {
    int used = 0;
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      if (!wait_readable(listener_.fd(), 50)) continue;
      const int fd = static_cast<int>(accept(listener_.fd(), nullptr, nullptr));
      if (fd < 0) continue;
      ++connections_;
      if (!greets_first_) read_http_request(fd);
      bool stopped = false;
      for (const Step& step : steps_) {
        if (step.wait_for_release && !wait_for_release(used)) {
          stopped = true;
          break;
        }
        send(fd, step.bytes.data(), step.bytes.size(), kNoSignal);
      }
      if (greets_first_) read_http_request(fd);
      if (ending_ == Ending::hold && !stopped) {
        held_.push_back(fd);
        continue;
      }
      if (ending_ == Ending::reset) {
        linger abort{};
        abort.l_onoff = 1;
        set_socket_option(fd, SOL_SOCKET, SO_LINGER, abort);
      }
      close_socket(fd);
    }
  }

  std::vector<Step> steps_;
  Ending ending_;
  bool greets_first_;
  LoopbackListener listener_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  int releases_ = 0;
  std::atomic<int> connections_{0};
  std::vector<int> held_;
  std::thread thread_;
};

// A port on which nothing listens.
inline int closed_port() {
  const int fd = static_cast<int>(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close_socket(fd);
  return ntohs(address.sin_port);
}

}  // namespace quelo::testing_support
