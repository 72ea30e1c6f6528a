// One origin for every check of the host: the same address must give the same origin whichever engine
// handed it over, and an address without one must never match a configured origin.
#include "platform/origin.h"

#include <gtest/gtest.h>

#include <string>

namespace quelo::platform {
namespace {

struct OriginCase {
  std::string url;
  std::string origin;
};

class OriginOf : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginOf, GivesTheComparedForm) {
  EXPECT_EQ(origin_of(GetParam().url), GetParam().origin) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, OriginOf,
    ::testing::Values(OriginCase{"quelo://localhost/", "quelo://localhost"},
                      OriginCase{"quelo://localhost/index.html?x#y", "quelo://localhost"},
                      OriginCase{"http://quelo.localhost/", "http://quelo.localhost"},
                      OriginCase{"https://app.example/a/b", "https://app.example"},
                      OriginCase{"wss://app.example/socket", "wss://app.example"},
                      OriginCase{"https://user:secret@app.example/", "https://app.example"},
                      OriginCase{"https://app.example\\path", "https://app.example"},
                      OriginCase{"https://app.example?query", "https://app.example"},
                      OriginCase{"https://app.example#fragment", "https://app.example"}));

INSTANTIATE_TEST_SUITE_P(
    NoOrigin, OriginOf,
    ::testing::Values(OriginCase{"", ""}, OriginCase{"about:blank", ""},
                      OriginCase{"data:text/html,<p>x", ""}, OriginCase{"javascript:alert(1)", ""},
                      OriginCase{"file:///etc/passwd", ""}, OriginCase{"blob:https://app.example/0b6c", ""},
                      OriginCase{"https:///path", ""}, OriginCase{"https://user@/", ""},
                      OriginCase{"//app.example/", ""}, OriginCase{"1http://app.example/", ""},
                      OriginCase{"https://app example/", ""}, OriginCase{"https://%61pp.example/", ""}));

INSTANTIATE_TEST_SUITE_P(
    Ports, OriginOf,
    ::testing::Values(OriginCase{"http://localhost:1420/", "http://localhost:1420"},
                      OriginCase{"http://localhost:80/", "http://localhost"},
                      OriginCase{"https://app.example:443/", "https://app.example"},
                      OriginCase{"http://app.example:443/", "http://app.example:443"},
                      OriginCase{"https://app.example:80/", "https://app.example:80"},
                      OriginCase{"ws://app.example:80/", "ws://app.example"},
                      OriginCase{"quelo://localhost:80/", "quelo://localhost:80"},
                      OriginCase{"https://app.example:0443/", "https://app.example"},
                      OriginCase{"https://app.example:08443/", "https://app.example:8443"},
                      OriginCase{"https://app.example:/", "https://app.example"},
                      OriginCase{"https://app.example:65535/", "https://app.example:65535"},
                      OriginCase{"https://app.example:65536/", ""}, OriginCase{"https://app.example:-1/", ""},
                      OriginCase{"https://app.example:44a/", ""}));

INSTANTIATE_TEST_SUITE_P(Case, OriginOf,
                         ::testing::Values(OriginCase{"HTTPS://APP.Example/Path", "https://app.example"},
                                           OriginCase{"Quelo://LocalHost/", "quelo://localhost"},
                                           OriginCase{"https://app.example/PATH", "https://app.example"}));

// The engines hand over international names in their ASCII form; anything else has no origin.
INSTANTIATE_TEST_SUITE_P(
    Idna, OriginOf,
    ::testing::Values(OriginCase{"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example"},
                      OriginCase{"https://XN--BCHER-KVA.Example/", "https://xn--bcher-kva.example"},
                      OriginCase{"https://b\xC3\xBC"
                                 "cher.example/",
                                 ""},
                      OriginCase{"https://app\xE3\x80\x82"
                                 "example/",
                                 ""}));

INSTANTIATE_TEST_SUITE_P(
    Ipv6, OriginOf,
    ::testing::Values(OriginCase{"http://[::1]:1420/", "http://[::1]:1420"},
                      OriginCase{"http://[::1]:80/", "http://[::1]"},
                      OriginCase{"https://[2001:DB8::1]/", "https://[2001:db8::1]"},
                      OriginCase{"http://[::ffff:127.0.0.1]/", "http://[::ffff:127.0.0.1]"},
                      OriginCase{"http://[::1/", ""}, OriginCase{"http://[]/", ""},
                      OriginCase{"http://[::1]x/", ""}, OriginCase{"http://[fe80::1%25eth0]/", ""}));

}  // namespace
}  // namespace quelo::platform
