// Every command that sends refuses the metadata services' addresses before anything is sent, also when a
// proxy carries the call and so hides from the connect-time check where it goes. The proxy is a real loopback
// peer that would answer whatever reached it; nothing may.
#include <gtest/gtest.h>

#include "sending_commands.h"

namespace quelo::commands {
namespace {

using namespace testing_support;

const std::string kBlocked = "error: Blocked: cloud metadata endpoints are not allowed";

// A proxy that counts what reaches it. Requests for gateway.test are answered as the gateway behind it would
// answer them: sent on to `redirect` when one is set.
class RecordingProxy {
 public:
  explicit RecordingProxy(std::string redirect = {})
      : redirect_(std::move(redirect)),
        peer_([this](const std::string& request) { return answer(request); }) {}
  std::string address() const { return "http://127.0.0.1:" + std::to_string(peer_.port()); }
  std::vector<std::string> requests() { return peer_.requests(); }

 private:
  std::optional<std::string> answer(const std::string& request) const {
    if (!redirect_.empty() && request.find(" http://gateway.test/") != std::string::npos)
      return "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + redirect_ + "\r\nContent-Length: 0\r\n\r\n";
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied");
  }
  std::string redirect_;
  RawPeer peer_;
};

class ProxyEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
      quelo::testing_support::unset_environment(name);
  }
};

// The metadata services' addresses in the notations the URL parser reads, and inside IPv6 addresses.
const std::string kMetadataAddresses[] = {
    "http://169.254.169.254",
    "http://[::ffff:a9fe:a9fe]",
    "http://[::ffff:169.254.169.254]",
    "http://[::a9fe:a9fe]",
    "http://[64:ff9b::a9fe:a9fe]",
    "http://[2002:a9fe:a9fe::1]",
    "http://169.254.170.2",
    "http://2852039170",  // 169.254.170.2 as one number
    "http://[::ffff:a9fe:aa02]",
    "http://100.100.100.200",
    "http://0x64.0x64.0x64.0xc8",
    "http://[::ffff:100.100.100.200]",
    "http://[fd00:ec2::254]",
    "http://[fd00:ec2:0:0:0:0:0:254]",
    "http://[FD00:EC2::254]:8080",
    "https://169.254.170.2:443",
    "http://metadata.google.internal",
};

class MetadataBehindProxy : public ProxyEnvironment,
                            public ::testing::WithParamInterface<std::tuple<SendingCommand, std::string>> {};

TEST_P(MetadataBehindProxy, IsRefusedBeforeTheProxySeesIt) {
  const auto& [command, address] = GetParam();
  RecordingProxy proxy;
  ScopedEnv http_proxy("HTTP_PROXY", proxy.address());
  ScopedEnv https_proxy("HTTPS_PROXY", proxy.address());
  net::NetworkRuntime runtime;
  EXPECT_EQ(describe(command.call(runtime, address)), kBlocked);
  EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().front();
}

INSTANTIATE_TEST_SUITE_P(Addresses, MetadataBehindProxy,
                         ::testing::Combine(::testing::ValuesIn(kSendingCommands),
                                            ::testing::ValuesIn(kMetadataAddresses)));

// A gateway behind the proxy sends the call on to a metadata address: the redirect is refused, and only the
// first request reached the proxy.
class MetadataRedirectBehindProxy
    : public ProxyEnvironment,
      public ::testing::WithParamInterface<std::tuple<SendingCommand, std::string>> {};

TEST_P(MetadataRedirectBehindProxy, IsRefused) {
  const auto& [command, target] = GetParam();
  RecordingProxy proxy(target);
  ScopedEnv http_proxy("HTTP_PROXY", proxy.address());
  net::NetworkRuntime runtime;
  EXPECT_EQ(describe(command.call(runtime, "http://gateway.test")), kBlocked);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Targets, MetadataRedirectBehindProxy,
                         ::testing::Combine(::testing::ValuesIn(kSendingCommands),
                                            ::testing::Values("http://[::ffff:a9fe:a9fe]/latest/meta-data/",
                                                              "http://169.254.170.2/v2/credentials",
                                                              "http://[fd00:ec2::254]/latest/",
                                                              "http://metadata.google.internal/")));

}  // namespace
}  // namespace quelo::commands
