// The relay guard against every notation of the metadata hosts: each is refused before anything is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "commands/commands.h"

namespace quelo::commands {
namespace {

const std::string kBlocked = "Blocked: cloud metadata endpoints are not allowed";

class RelayGuardRefuses : public ::testing::TestWithParam<std::string_view> {
 protected:
  // The outcome of one relay call, or a note when it does not settle in time (a call that got through would
  // wait on the unreachable metadata address).
  std::string relay(std::string_view url) {
    auto settled = std::make_shared<std::promise<Result>>();
    auto outcome = settled->get_future();
    http_post(runtime_, std::string(url), "{}", "", [settled](Result result) { settled->set_value(std::move(result)); });
    if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "(not refused in time)";
    const Result result = outcome.get();
    return result ? "(sent: " + *result + ")" : result.error();
  }
  net::NetworkRuntime runtime_;
};

INSTANTIATE_TEST_SUITE_P(
    MetadataAddress, RelayGuardRefuses,
    ::testing::Values(
        // One number, in each base, with and without leading zeros.
        "http://2852039166/", "http://0xA9FEA9FE/", "http://0XA9FEA9FE/", "http://0xa9fea9fe/",
        "http://0x00000A9FEA9FE/", "http://025177524776/", "http://0000025177524776/",
        // Four parts in mixed bases.
        "http://0xa9.0xfe.0xa9.0xfe/", "http://0251.0376.0251.0376/", "http://0xa9.254.0251.0376/",
        "http://169.0xfe.169.0376/",
        // Short forms: the last part fills the remaining bytes.
        "http://169.254.43518/", "http://169.16689662/", "http://0xa9.0xfea9fe/", "http://0251.077524776/",
        // Trailing dot, percent-encoding, full-width digits and dots, ideographic full stops.
        "http://169.254.169.254./", "http://0xA9FEA9FE./", "http://%31%36%39.%32%35%34.%31%36%39.%32%35%34/",
        "http://169.254.169.254%2E/", "http://\xEF\xBC\x91\xEF\xBC\x96\xEF\xBC\x99.254.169.254/",
        "http://169\xEF\xBC\x8E" "254\xEF\xBC\x8E" "169\xEF\xBC\x8E" "254/", "http://169\xE3\x80\x82" "254.169.254/",
        // Upper case, user information, ports, paths, queries, and characters the parser drops.
        "HTTP://169.254.169.254/", "hTTpS://169.254.169.254/", "http://user:pass@169.254.169.254/",
        "http://metadata.google.internal@169.254.169.254/", "http://example.com:80@169.254.169.254:80/",
        "http://169.254.169.254:8080/latest/meta-data/", "http://169.254.169.254:/", "http://169.254.169.254:0080/",
        "http://169.254.169.254\\@example.com/", "http://169.254.169.254?@example.com/",
        "http://169.254.169.254#@example.com/", "http://169.254.\t169.254/", "  http://169.254.169.254/\n",
        // IPv6 forms that carry the IPv4 address.
        "http://[::ffff:169.254.169.254]/", "http://[::ffff:a9fe:a9fe]/", "http://[0:0:0:0:0:ffff:a9fe:a9fe]:80/",
        "http://[::FFFF:A9FE:A9FE]/", "http://[::169.254.169.254]/", "http://[64:ff9b::169.254.169.254]/"));

// The other well-known services (AWS's container credentials, Alibaba Cloud, AWS over IPv6) in the same
// notations.
INSTANTIATE_TEST_SUITE_P(
    OtherServices, RelayGuardRefuses,
    ::testing::Values("http://169.254.170.2/v2/credentials", "http://2852039170/",
                      "http://0xa9.0xfe.0xaa.0x2/", "http://169.254.43522/", "http://[::ffff:169.254.170.2]/",
                      "http://[2002:a9fe:aa02::]/", "http://100.100.100.200/latest/meta-data/",
                      "http://0x646464C8/", "http://100.6579400/", "http://0144.0144.0144.0310./",
                      "http://[::ffff:6464:64c8]/", "http://[64:ff9b::6464:64c8]/",
                      "http://[fd00:ec2::254]/latest/meta-data/",
                      "http://[fd00:0ec2:0000:0000:0000:0000:0000:0254]/", "http://[FD00:EC2::254]:80/"));

INSTANTIATE_TEST_SUITE_P(
    MetadataName, RelayGuardRefuses,
    ::testing::Values("http://metadata.google.internal/", "http://METADATA.GOOGLE.INTERNAL/",
                      "https://Metadata.Google.Internal:443/computeMetadata/v1/", "http://metadata.google.internal./",
                      "http://metadata.google.internal.:80/", "http://%6Detadata.google.internal/",
                      "http://metadata%2Egoogle%2Einternal/", "http://metadata.google.internal%2E/",
                      "http://metadata\xE3\x80\x82google\xE3\x80\x82internal/",     // ideographic full stops
                      "http://\xEF\xBD\x8D\xEF\xBD\x85tadata.google.internal/",     // full-width letters
                      "http://meta\xC2\xAD" "data.google.internal/",               // soft hyphen, dropped by IDNA
                      "http://META\xE2\x80\x8B" "DATA.google.internal/",           // zero-width space, dropped too
                      "http://user@metadata.google.internal:8080/",
                      "http://metadata.google.\tinternal/"));

TEST_P(RelayGuardRefuses, BeforeAnythingIsSent) { EXPECT_EQ(relay(GetParam()), kBlocked) << GetParam(); }

}  // namespace
}  // namespace quelo::commands
