// The metadata guard of every command that sends, at both of its checks: the address the page names, and
// every connection opened directly, whoever decided that it goes there directly. 127.0.0.1 stands in for a
// metadata address in this build only, reached by the name "localhost" where only the connect-time check can
// see it, so a refusal can be seen and a fault would reach nothing but a loopback listener.
#include <gtest/gtest.h>

#include "../commands/sending_commands.h"

namespace quelo::commands {
namespace {

using namespace testing_support;

const std::string kBlocked = "Blocked: cloud metadata endpoints are not allowed";

// A listener on the stand-in metadata address that counts who reached it and answers like a metadata service.
class StandInMetadataService {
 public:
  StandInMetadataService() : listener_(16) {
    thread_ = std::thread([this] {
      while (!stopping_) {
        if (!quelo::testing_support::wait_readable(listener_.fd(), 50)) continue;
        const int client = static_cast<int>(accept(listener_.fd(), nullptr, nullptr));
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
  }
  // The address by name: nothing in the text says where it leads.
  std::string url(const std::string& path) const {
    return "http://localhost:" + std::to_string(listener_.port()) + path;
  }
  int port() const { return listener_.port(); }
  int connections() const { return connections_; }

 private:
  quelo::testing_support::LoopbackListener listener_;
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

class ConnectGuard : public ProxyEnvironmentCleared, public ::testing::WithParamInterface<SendingCommand> {};

TEST_P(ConnectGuard, ADirectConnectionToTheAddressIsRefusedBeforeConnecting) {
  StandInMetadataService metadata;
  net::NetworkRuntime runtime;
  EXPECT_EQ(describe(GetParam().call(runtime, metadata.url(""))), "error: " + kBlocked);
  EXPECT_EQ(metadata.connections(), 0);
}

// The address itself, in the notations that name it, is refused before any connection, so a proxy that would
// carry the call never sees it: the connect-time check and this one read the same list.
TEST_P(ConnectGuard, TheAddressByNumberIsRefusedBeforeTheProxySeesIt) {
  StandInMetadataService metadata;
  RawPeer proxy(
      [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied"); });
  ScopedEnv proxy_env("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
  net::NetworkRuntime runtime;
  const std::string port = std::to_string(metadata.port());
  for (const std::string host : {"127.0.0.1", "2130706433", "0x7f.1", "[::ffff:127.0.0.1]", "[::ffff:7f00:1]",
                                 "[64:ff9b::7f00:1]", "[2002:7f00:1::]"}) {
    EXPECT_EQ(describe(GetParam().call(runtime, "http://" + host + ":" + port)), "error: " + kBlocked)
        << host;
  }
  EXPECT_EQ(proxy.connections(), 0);
  EXPECT_EQ(metadata.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, ConnectGuard, ::testing::ValuesIn(kSendingCommands), command_name);

// A gateway reached through the proxy sends the call on to the metadata service by name; the proxy lists let
// that name go direct. Whatever the list's spelling, the direct connection is checked. (No case sends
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
                         ::testing::Values(RedirectCase{"example.org localhost", "blocked"},
                                           RedirectCase{"example.org\tlocalhost", "blocked"},
                                           RedirectCase{"example.org, localhost", "blocked"},
                                           RedirectCase{"localhost.", "blocked"},
                                           RedirectCase{".localhost", "blocked"},
                                           RedirectCase{"example.org", "proxied"},
                                           RedirectCase{"", "proxied"}));

}  // namespace
}  // namespace quelo::commands
