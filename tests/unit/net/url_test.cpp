// The URL parser against the web-platform-tests conformance data, plus the reason texts the relay shows.
#include "net/url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

namespace quelo::net {
namespace {

namespace fs = std::filesystem;

std::optional<nlohmann::json> load_wpt(const std::string& name) {
  fs::path file = fs::path(QUELO_WPT_URL_DIR) / name;
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // The data holds lone UTF-16 surrogates on purpose; a browser turns them into U+FFFD before parsing, and so do we
  // (the JSON reader would refuse them).
  std::string raw = text.str();
  static const std::regex lone_high(R"(\\u[dD][89abAB][0-9a-fA-F]{2}(?!\\u[dD][c-fC-F]))");
  raw = std::regex_replace(raw, lone_high, "\\uFFFD");
  std::string fixed;
  // A low surrogate is lone unless a high one stands right before it.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    bool low = i + 6 <= raw.size() && raw[i] == '\\' && raw[i + 1] == 'u' && (raw[i + 2] == 'd' || raw[i + 2] == 'D') &&
               std::string("cdefCDEF").find(raw[i + 3]) != std::string::npos;
    bool after_high = i >= 6 && raw[i - 6] == '\\' && raw[i - 5] == 'u' && (raw[i - 4] == 'd' || raw[i - 4] == 'D') &&
                      std::string("89abAB").find(raw[i - 3]) != std::string::npos;
    if (low && !after_high) {
      fixed += "\\uFFFD";
      i += 5;
    } else {
      fixed += raw[i];
    }
  }
  return nlohmann::json::parse(fixed);
}

TEST(UrlParser, PassesEveryAbsoluteCaseOfTheConformanceData) {
  auto data = load_wpt("urltestdata.json");
  if (!data) GTEST_SKIP() << "conformance data not found in " << QUELO_WPT_URL_DIR;
  int ran = 0, passed = 0, href_matched = 0;
  for (const auto& item : *data) {
    if (!item.is_object() || !item["base"].is_null()) continue;
    ++ran;
    std::string input = item["input"];
    auto url = parse_url(input);
    bool expect_failure = item.value("failure", false);
    if (expect_failure) {
      EXPECT_FALSE(url.has_value()) << "should fail: " << input << " → " << (url ? url->href() : "");
      if (!url) ++passed, ++href_matched;
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "should parse: " << input << " (" << url.error() << ")";
      continue;
    }
    bool same = url->scheme + ":" == item["protocol"].get<std::string>() &&
                url->hostname() == item["hostname"].get<std::string>();
    EXPECT_TRUE(same) << input << ": protocol " << url->scheme << ", hostname " << url->hostname() << " want "
                      << item["protocol"] << " " << item["hostname"];
    if (same) ++passed;
    if (url->href() == item["href"].get<std::string>())
      ++href_matched;
    else
      ADD_FAILURE() << input << ": href " << url->href() << " want " << item["href"];
  }
  std::cout << "[wpt-url] urltestdata.json: " << ran << " cases with a null base ran, " << passed
            << " passed (protocol + hostname or failure), " << href_matched << " with the same href\n";
  EXPECT_EQ(ran, passed);
  EXPECT_GT(ran, 0);
}

TEST(UrlParser, PassesEveryHostCaseOfTheIdnaData) {
  auto data = load_wpt("toascii.json");
  if (!data) GTEST_SKIP() << "conformance data not found in " << QUELO_WPT_URL_DIR;
  int ran = 0, passed = 0;
  for (const auto& item : *data) {
    if (!item.is_object()) continue;
    ++ran;
    std::string input = item["input"];
    auto url = parse_url("https://" + input + "/x");
    if (item["output"].is_null()) {
      EXPECT_FALSE(url.has_value()) << "should fail: " << input << " → " << (url ? url->hostname() : "");
      if (!url) ++passed;
    } else if (!url) {
      ADD_FAILURE() << "should parse: " << input << " (" << url.error() << ")";
    } else {
      EXPECT_EQ(url->hostname(), item["output"].get<std::string>()) << input;
      if (url->hostname() == item["output"].get<std::string>()) ++passed;
    }
  }
  std::cout << "[wpt-url] toascii.json: " << ran << " cases ran, " << passed << " passed\n";
  EXPECT_EQ(ran, passed);
}

struct ReasonCase {
  std::string input;
  std::string reason;
};
void PrintTo(const ReasonCase& c, std::ostream* out) { *out << c.input; }

class UrlFailureReason : public testing::TestWithParam<ReasonCase> {};

TEST_P(UrlFailureReason, NamesTheReason) {
  auto url = parse_url(GetParam().input);
  ASSERT_FALSE(url.has_value()) << url->href();
  EXPECT_EQ(url.error(), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, UrlFailureReason,
    testing::Values(ReasonCase{"http://", "empty host"}, ReasonCase{"http://user@/x", "empty host"},
                    ReasonCase{"https://xn--a.b\xC3\xA9/", "invalid international domain name"},
                    ReasonCase{"http://example.com:65536/", "invalid port number"},
                    ReasonCase{"http://example.com:8o/", "invalid port number"},
                    ReasonCase{"http://1.2.3.256/", "invalid IPv4 address"},
                    ReasonCase{"http://0x100000000/", "invalid IPv4 address"},
                    ReasonCase{"http://[1:2::3::4]/", "invalid IPv6 address"},
                    ReasonCase{"http://[::1/", "invalid IPv6 address"},
                    ReasonCase{"http://exa%25mple.com/", "invalid domain character"},
                    ReasonCase{"http://a<b/", "invalid domain character"},
                    ReasonCase{"169.254.169.254:80", "relative URL without a base"},
                    ReasonCase{"/v1/chat/completions", "relative URL without a base"},
                    ReasonCase{"", "relative URL without a base"}));

struct HostCase {
  std::string input;
  std::string scheme;
  std::string host;
};
void PrintTo(const HostCase& c, std::ostream* out) { *out << c.input; }

class UrlHostSerialisation : public testing::TestWithParam<HostCase> {};

TEST_P(UrlHostSerialisation, GivesSchemeAndHost) {
  auto url = parse_url(GetParam().input);
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->scheme, GetParam().scheme);
  EXPECT_EQ(url->hostname(), GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(
    Notations, UrlHostSerialisation,
    testing::Values(HostCase{"http://2852039166/", "http", "169.254.169.254"},
                    HostCase{"http://0xA9FEA9FE/", "http", "169.254.169.254"},
                    HostCase{"http://0251.0376.0251.0376/", "http", "169.254.169.254"},
                    HostCase{"http://169.254.43518/", "http", "169.254.169.254"},
                    HostCase{"HTTPS://METADATA.GOOGLE.INTERNAL:8080/x", "https", "metadata.google.internal"},
                    HostCase{"http://metadata%2Egoogle.internal/", "http", "metadata.google.internal"},
                    HostCase{"http://[0:0:0:0:0:ffff:a9fe:a9fe]/", "http", "[::ffff:a9fe:a9fe]"},
                    HostCase{"http://Bücher.example/", "http", "xn--bcher-kva.example"},
                    HostCase{"localhost:18789", "localhost", ""}));

}  // namespace
}  // namespace quelo::net
