// Real peers on 127.0.0.1 for the command tests: an HTTP server, a raw socket peer, and call helpers.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.h"

namespace quelo::commands::testing_support {

using namespace std::chrono_literals;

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
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int port_ = 0;
  std::thread thread_;
};

// A peer on a raw socket, for what a well-behaved server never does: stall, cut a body short, or echo back the
// exact bytes of the request it got.
class RawPeer {
 public:
  // Gets the request bytes; returns the bytes to answer with, or nothing to keep the connection open and silent.
  using Behaviour = std::function<std::optional<std::string>(const std::string& request)>;

  explicit RawPeer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 512);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawPeer() {
    stopping_ = true;
    thread_.join();
    for (int fd : held_) close(fd);
    close(listener_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  static std::string read_request(int fd) {
    std::string data;
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    while (wanted == std::string::npos || data.size() < wanted) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, 2000) <= 0) break;
      ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      data.append(buffer, static_cast<std::size_t>(got));
      auto head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos && wanted == std::string::npos) {
        std::size_t length = 0;
        std::string head = data.substr(0, head_end);
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
          length = std::stoul(head.substr(at + 17));
        wanted = head_end + 4 + length;
      }
    }
    return data;
  }

  void serve() {
    while (!stopping_) {
      pollfd ready{listener_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      std::string request = read_request(fd);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      if (auto answer = behaviour_(request)) {
        send(fd, answer->data(), answer->size(), MSG_NOSIGNAL);
        close(fd);
      } else {
        held_.push_back(fd);
      }
    }
  }

  Behaviour behaviour_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
  std::thread thread_;
};

// The result of one call, waited for on the test's thread; "<no answer>" when it did not settle in time.
template <typename Start>
Result await_call(Start start, std::chrono::milliseconds limit = 10s) {
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  start([promise](Result result) { promise->set_value(std::move(result)); });
  if (future.wait_for(limit) != std::future_status::ready) return std::unexpected(std::string("<no answer>"));
  return future.get();
}

inline Result post(NetworkRuntime& runtime, const std::string& url, const std::string& headers = "{}",
                   const std::string& body = "") {
  return await_call([&](Completion done) { http_post(runtime, url, headers, body, std::move(done)); });
}

inline Result chat(NetworkRuntime& runtime, const std::string& base, const std::string& token,
                   const std::string& message) {
  return await_call([&](Completion done) { chat_with_openclaw(runtime, base, token, message, std::move(done)); });
}

inline std::string describe(const Result& result) { return result ? "ok: " + *result : "error: " + result.error(); }

// A port on which nothing listens.
inline int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quelo::commands::testing_support
