// The metadata guard's two decisions: which socket addresses are instance-metadata services, whatever name
// led to them, and which addresses the page names are refused before any connection. Only the decisions are
// tested here; nothing is sent to any of these addresses.
#include <gtest/gtest.h>

#include "net/metadata_guard.h"
#include "net/socket_headers.h"
#include "net/url.h"

namespace quelo::net {
namespace {

struct AddressCase {
  std::string address;
  bool metadata;
};
void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.address; }

class MetadataAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(MetadataAddress, IsRecognised) {
  sockaddr_storage storage{};
  if (GetParam().address.find(':') == std::string::npos) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, GetParam().address.c_str(), &v4->sin_addr), 1);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, GetParam().address.c_str(), &v6->sin6_addr), 1);
  }
  EXPECT_EQ(is_metadata_address(reinterpret_cast<const sockaddr*>(&storage)), GetParam().metadata);
}

INSTANTIATE_TEST_SUITE_P(
    Services, MetadataAddress,
    ::testing::Values(
        // The common instance-metadata address and the other well-known services: AWS over IPv6, the AWS
        // container credentials endpoint, Alibaba Cloud.
        AddressCase{"169.254.169.254", true}, AddressCase{"fd00:ec2::254", true},
        AddressCase{"fd00:ec2:0:0:0:0:0:254", true}, AddressCase{"169.254.170.2", true},
        AddressCase{"100.100.100.200", true},
        // The IPv4 ones carried in IPv6: mapped, compatible, NAT64, 6to4.
        AddressCase{"::ffff:169.254.169.254", true}, AddressCase{"::ffff:169.254.170.2", true},
        AddressCase{"::ffff:100.100.100.200", true}, AddressCase{"::169.254.170.2", true},
        AddressCase{"64:ff9b::100.100.100.200", true}, AddressCase{"64:ff9b::169.254.170.2", true},
        AddressCase{"2002:a9fe:aa02::", true}, AddressCase{"2002:6464:64c8::1", true},
        // Neighbours are ordinary addresses.
        AddressCase{"169.254.170.3", false}, AddressCase{"169.254.169.253", false},
        AddressCase{"100.100.100.201", false}, AddressCase{"fd00:ec2::253", false},
        AddressCase{"fd00:ec3::254", false}, AddressCase{"127.0.0.1", false}, AddressCase{"::1", false},
        AddressCase{"::ffff:127.0.0.1", false}));

struct TargetCase {
  std::string url;
  bool refused;
};
void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.url; }

class MetadataTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(MetadataTarget, IsRefusedByItsHostAlone) {
  auto url = parse_url(GetParam().url);
  ASSERT_TRUE(url) << url.error();
  const auto refusal = refuse_target(*url);
  EXPECT_EQ(refusal.value_or("(passes)"),
            GetParam().refused ? std::string(kBlockedMetadataText) : std::string("(passes)"));
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, MetadataTarget,
    ::testing::Values(
        // Every listed address, in the parser's notations and inside the IPv6 forms that carry an IPv4 one.
        TargetCase{"http://169.254.169.254/", true}, TargetCase{"http://[::ffff:a9fe:a9fe]/", true},
        TargetCase{"http://[::a9fe:a9fe]/", true}, TargetCase{"http://[64:ff9b::169.254.169.254]/", true},
        TargetCase{"http://[2002:a9fe:a9fe::]/", true}, TargetCase{"http://169.254.170.2/", true},
        TargetCase{"http://0xa9feaa02/", true}, TargetCase{"http://[::ffff:169.254.170.2]/", true},
        TargetCase{"http://100.100.100.200/", true}, TargetCase{"http://0144.0144.0144.0310/", true},
        TargetCase{"http://[64:ff9b::6464:64c8]/", true}, TargetCase{"http://[fd00:ec2::254]/", true},
        TargetCase{"https://[FD00:0EC2:0000::0254]:443/", true},
        TargetCase{"http://metadata.google.internal./", true},
        // Neighbours, and names that merely contain an address, pass: a name is checked where it leads.
        TargetCase{"http://169.254.170.3/", false}, TargetCase{"http://100.100.100.201/", false},
        TargetCase{"http://[fd00:ec2::253]/", false}, TargetCase{"http://[::ffff:7f00:1]/", false},
        TargetCase{"http://[::1]/", false}, TargetCase{"http://127.0.0.1:18789/", false},
        TargetCase{"http://169.254.169.254.example/", false},
        TargetCase{"http://fd00-ec2--254.example/", false}));

}  // namespace
}  // namespace quelo::net
