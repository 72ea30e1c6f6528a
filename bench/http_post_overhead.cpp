// Prints what http_post costs on top of libcurl, and how it copes with many slow calls at once.
//
//   1. Per call: 1,000 sequential http_post calls and 1,000 plain libcurl easy POSTs (a new handle each, as
//      http_post does) to the same loopback server, interleaved so both see the same machine; medians and ratio.
//   2. Many at once: 1,000 concurrent http_post calls to a loopback server that answers each after 200 ms;
//      wall time and the process's peak resident memory.
//
// Build (from the repository root, after the main build):
//   g++ -std=c++23 -O2 -Isrc bench/http_post_overhead.cpp build/src/commands/libquelo_commands.a
//       $(pkg-config --libs libcurl icu-uc icu-i18n cpp-httplib) -pthread
#include <arpa/inet.h>
#include <curl/curl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include "commands/commands.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Answers every request after a fixed delay, on one thread, however many connections wait.
class DelayedServer {
 public:
  explicit DelayedServer(milliseconds delay) : delay_(delay) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4096);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~DelayedServer() {
    stopping_ = true;
    thread_.join();
    close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/slow"; }

 private:
  struct Connection {
    int fd;
    std::string request;
    steady_clock::time_point answer_at{};
    bool waiting = false;
  };

  void serve() {
    std::vector<Connection> connections;
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    while (!stopping_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (auto& c : connections) fds.push_back({c.fd, static_cast<short>(c.waiting ? 0 : POLLIN), 0});
      poll(fds.data(), fds.size(), 5);
      while (true) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK);
        if (fd < 0) break;
        connections.push_back({fd, {}});
      }
      auto now = steady_clock::now();
      for (auto& c : connections) {
        if (!c.waiting) {
          char buffer[4096];
          ssize_t got;
          while ((got = recv(c.fd, buffer, sizeof buffer, 0)) > 0) c.request.append(buffer, static_cast<size_t>(got));
          if (c.request.find("\r\n\r\n") != std::string::npos) {
            c.waiting = true;
            c.answer_at = now + delay_;
          }
        } else if (now >= c.answer_at) {
          send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
          close(c.fd);
          c.fd = -1;
        }
      }
      std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
    }
    for (auto& c : connections) close(c.fd);
  }

  milliseconds delay_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

double plain_curl_post(const std::string& url, const std::string& body) {
  auto start = steady_clock::now();
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  return duration<double, std::micro>(steady_clock::now() - start).count();
}

double relayed_post(quelo::commands::NetworkRuntime& runtime, const std::string& url, const std::string& body) {
  auto start = steady_clock::now();
  std::promise<void> done;
  quelo::commands::http_post(runtime, url, R"({"Content-Type":"application/json"})", body,
                             [&done](quelo::commands::Result) { done.set_value(); });
  done.get_future().wait();
  return duration<double, std::micro>(steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  httplib::Server server;
  server.Post("/echo", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"choices":[{"message":{"content":"ok"}}]})", "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread server_thread([&] { server.listen_after_bind(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/echo";
  const std::string body = R"({"model":"openclaw:main","messages":[{"role":"user","content":"hello"}]})";

  quelo::commands::NetworkRuntime runtime;
  constexpr int kCalls = 1000;
  for (int i = 0; i < 20; ++i) relayed_post(runtime, url, body), plain_curl_post(url, body);  // warm up
  std::vector<double> relayed, plain;
  for (int i = 0; i < kCalls; ++i) {
    relayed.push_back(relayed_post(runtime, url, body));
    plain.push_back(plain_curl_post(url, body));
  }
  double relayed_median = median(relayed), plain_median = median(plain);
  std::printf("sequential, %d calls each, loopback, new connection per call\n", kCalls);
  std::printf("  http_post        median %8.1f us\n", relayed_median);
  std::printf("  plain libcurl    median %8.1f us\n", plain_median);
  std::printf("  ratio            %8.2f (overhead %+.1f us per call)\n", relayed_median / plain_median,
              relayed_median - plain_median);

  server.stop();
  server_thread.join();

  DelayedServer slow(200ms);
  long rss_before = peak_rss_kib();
  std::atomic<int> finished{0}, succeeded{0};
  std::mutex mutex;
  std::condition_variable all_done;
  auto start = steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    quelo::commands::http_post(runtime, slow.url(), "{}", body, [&](quelo::commands::Result result) {
      if (result) ++succeeded;
      if (++finished == kCalls) {
        std::lock_guard lock(mutex);
        all_done.notify_one();
      }
    });
  }
  {
    std::unique_lock lock(mutex);
    all_done.wait_for(lock, 120s, [&] { return finished == kCalls; });
  }
  double wall = duration<double, std::milli>(steady_clock::now() - start).count();
  std::printf("concurrent, %d calls at once to a server answering after 200 ms\n", kCalls);
  std::printf("  wall time        %8.0f ms (%d succeeded)\n", wall, succeeded.load());
  std::printf("  peak RSS         %8ld KiB (before: %ld KiB)\n", peak_rss_kib(), rss_before);
  std::printf("  cores            %8u\n", std::thread::hardware_concurrency());
  return 0;
}
