// Every connection the relay makes itself is checked at the address it really goes to, whoever decided that
// it goes there directly. 127.0.0.2 stands in for a metadata address in this build only, so a refusal can be
// seen, and a fault would reach nothing but a loopback listener.
#include <gtest/gtest.h>

#include "../commands/loopback.h"

namespace quelo::commands {
namespace {

using namespace testing_support;

const std::string kBlocked = "Blocked: cloud metadata endpoints are not allowed";

// A listener on the stand-in metadata address that counts who reached it and answers like a metadata service.
class StandInMetadataService {
 public:
  StandInMetadataService() {
    fd_ = static_cast<int>(socket(AF_INET, SOCK_STREAM, 0));
    quelo::testing_support::set_socket_option(fd_, SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 16);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stopping_) {
        if (!quelo::testing_support::wait_readable(fd_, 50)) continue;
        const int client = static_cast<int>(accept(fd_, nullptr, nullptr));
        if (client < 0) continue;
        ++connections_;
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nsecret-role";
        send(client, answer.data(), answer.size(), quelo::testing_support::kNoSignal);
        quelo::testing_support::close_socket(client);
      }
    });
  }
  ~StandInMetadataService() {
    stopping_ = true;
    thread_.join();
    quelo::testing_support::close_socket(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.2:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

class ProxyEnvironmentCleared : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
      quelo::testing_support::unset_environment(name);
  }
};

using ConnectGuard = ProxyEnvironmentCleared;

TEST_F(ConnectGuard, ADirectConnectionToTheAddressIsRefusedBeforeConnecting) {
  StandInMetadataService metadata;
  net::NetworkRuntime runtime;
  EXPECT_EQ(describe(post(runtime, metadata.url("/latest/meta-data/"))), "error: " + kBlocked);
  EXPECT_EQ(metadata.connections(), 0);
}

// A gateway reached through the proxy sends the call on to the metadata service; the proxy lists let that
// address go direct. Whatever the list's spelling, the direct connection is checked. (No case sends
// everything direct: the gateway's test name would then be looked up in the real resolver.)
struct RedirectCase {
  std::string no_proxy;
  std::string expected;  // "blocked", or "proxied" when the hop stays with the proxy
};
void PrintTo(const RedirectCase& c, std::ostream* out) { *out << '"' << c.no_proxy << '"'; }

class ProxiedRedirect : public ProxyEnvironmentCleared, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(ProxiedRedirect, ReachesTheMetadataAddressOnlyThroughTheCheck) {
  StandInMetadataService metadata;
  // The proxy answers the first hop as the gateway behind it would, and any later one as itself.
  RawPeer proxy([&](const std::string& request) {
    if (request.starts_with("POST http://gateway.test/"))
      return std::string("HTTP/1.1 303 See Other\r\nLocation: " + metadata.url("/latest/meta-data/iam/") +
                         "\r\nContent-Length: 0\r\n\r\n");
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied");
  });
  ScopedEnv proxy_env("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
  ScopedEnv bypass("NO_PROXY", GetParam().no_proxy);
  net::NetworkRuntime runtime;

  const Result result = post(runtime, "http://gateway.test/v1/chat/completions", "{}", "{}");
  if (GetParam().expected == "blocked") {
    EXPECT_EQ(describe(result), "error: " + kBlocked);
  } else {
    EXPECT_EQ(describe(result), "ok: proxied");
  }
  EXPECT_EQ(metadata.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(NoProxyLists, ProxiedRedirect,
                         ::testing::Values(RedirectCase{"localhost 127.0.0.2", "blocked"},
                                           RedirectCase{"localhost\t127.0.0.2", "blocked"},
                                           RedirectCase{"localhost, 127.0.0.2", "blocked"},
                                           RedirectCase{"127.0.0.0/24", "blocked"},
                                           RedirectCase{"localhost", "proxied"},
                                           RedirectCase{"", "proxied"}));

}  // namespace
}  // namespace quelo::commands
