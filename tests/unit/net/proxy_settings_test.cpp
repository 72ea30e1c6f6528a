// Which addresses go through the proxy: one decision, the relay's own, taken from the environment's lists.
#include "net/proxy_settings.h"

#include <gtest/gtest.h>

namespace quelo::net {
namespace {

constexpr const char* kProxy = "http://proxy.test:3128";

struct BypassCase {
  std::string no_proxy;
  std::string url;
  bool direct;
};
void PrintTo(const BypassCase& c, std::ostream* out) { *out << '"' << c.no_proxy << "\" " << c.url; }

class ProxyDecision : public ::testing::TestWithParam<BypassCase> {};

TEST_P(ProxyDecision, FollowsTheNoProxyList) {
  const ProxySettings settings{.http = kProxy, .https = kProxy, .all = "", .no_proxy = GetParam().no_proxy};
  auto url = parse_url(GetParam().url);
  ASSERT_TRUE(url) << GetParam().url;
  EXPECT_EQ(settings.proxy_for(*url), GetParam().direct ? "" : kProxy);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ProxyDecision,
    ::testing::Values(
        // Commas, blanks or both separate entries, as other programs on the same machine read the list.
        BypassCase{"localhost,ec2.internal", "http://instance-data.ec2.internal/latest/", true},
        BypassCase{"localhost ec2.internal", "http://instance-data.ec2.internal/latest/", true},
        BypassCase{"localhost\tec2.internal", "http://instance-data.ec2.internal/", true},
        BypassCase{"localhost , ec2.internal", "http://instance-data.ec2.internal/", true},
        BypassCase{"  ec2.internal  ", "http://instance-data.ec2.internal/", true},
        // A trailing dot names the same host, on either side.
        BypassCase{"localhost ec2.internal.", "http://instance-data.ec2.internal/latest/", true},
        BypassCase{"ec2.internal", "http://instance-data.ec2.internal./", true},
        BypassCase{"ec2.internal.", "http://instance-data.ec2.internal./", true},
        BypassCase{".ec2.internal", "http://ec2.internal/", true},
        BypassCase{"EC2.Internal", "http://instance-data.ec2.internal/", true},
        BypassCase{"*", "http://gateway.example/", true},
        BypassCase{"10.0.0.0/8 127.0.0.1", "http://127.0.0.1:18789/", true},
        BypassCase{"[::1]", "http://[::1]:18789/", true},
        // Near misses stay with the proxy.
        BypassCase{"", "http://instance-data.ec2.internal/", false},
        BypassCase{"ec2.internal", "http://instance-data.ec2.internalx/", false},
        BypassCase{"ec2.internal", "http://xec2.internal/", false},
        BypassCase{"ec2.internal..", "http://instance-data.ec2.internal/", false},
        BypassCase{"localhost ec2.internal.", "http://gateway.example/", false},
        BypassCase{"*.ec2.internal", "http://instance-data.ec2.internal/", false},
        BypassCase{".", "http://gateway.example/", false}));

}  // namespace
}  // namespace quelo::net
