// Forged, malformed, oversized and wrong-typed bridge calls: each is refused with its text, settles once, and
// runs nothing.
#include <gtest/gtest.h>

#include <string>

#include "bridge_fixture.h"

namespace quelo::host::testing {
namespace {

using namespace std::string_literals;

struct HostileCall {
  std::string_view about;
  std::string name;
  std::string arguments;
  std::string expected;
};

void PrintTo(const HostileCall& c, std::ostream* os) { *os << c.about; }

std::string repeated(std::string_view part, std::size_t times) {
  std::string text;
  text.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += part;
  return text;
}

class HostileBridgeCall : public ::testing::TestWithParam<HostileCall> {};

const std::string kMissingToken = "command set_token missing required key token";
const std::string kMissingOnTop = "command window.set_always_on_top missing required key alwaysOnTop";
const std::string kMissingPath = "command opener.open missing required key path";
const std::string kMissingUrl = "command http_post missing required key url";

INSTANTIATE_TEST_SUITE_P(
    Table, HostileBridgeCall,
    ::testing::Values(
        // Forged names: near misses of real ones are unknown, and dotted ones are outside the grant.
        HostileCall{"NUL inside a command name", "set_token\0x"s, R"({"token":"t"})",
                    "Command set_token\0x not found"s},
        HostileCall{"NUL after an operation name", "window.set_always_on_top\0"s, R"({"alwaysOnTop":true})",
                    "Command window.set_always_on_top\0 not allowed by ACL"s},
        HostileCall{"Cyrillic look-alike letter", "\xD1\x95" "et_token", R"({"token":"t"})",
                    "Command \xD1\x95" "et_token not found"},
        HostileCall{"fullwidth full stop", "opener\xEF\xBC\x8Eopen", R"({"path":"https://ab"})",
                    "Command opener\xEF\xBC\x8Eopen not found"},
        HostileCall{"capital letters", "SET_TOKEN", R"({"token":"t"})", "Command SET_TOKEN not found"},
        HostileCall{"a name that is a path", "../set_token", R"({"token":"t"})",
                    "Command ../set_token not allowed by ACL"},
        HostileCall{"an empty name", "", R"({"token":"t"})", "Command  not found"},
        HostileCall{"an oversized name", std::string(1 << 20, 'x'), "{}",
                    "Command " + std::string(1 << 20, 'x') + " not found"},
        // Malformed JSON counts as no arguments at all.
        HostileCall{"truncated JSON", "set_token", R"({"token":"t")", kMissingToken},
        HostileCall{"trailing garbage", "set_token", R"({"token":"t"} {"token":"u"})", kMissingToken},
        HostileCall{"single quotes", "set_token", R"({'token':'t'})", kMissingToken},
        HostileCall{"a comment", "set_token", R"({"token":"t" /* x */})", kMissingToken},
        HostileCall{"invalid UTF-8 in a string", "set_token", "{\"token\":\"\xFF\"}", kMissingToken},
        HostileCall{"an overlong encoding of a quote", "set_token", "{\"token\":\"\xC0\xA2\"}", kMissingToken},
        HostileCall{"a lone surrogate escape", "set_token", R"({"token":"\ud800"})", kMissingToken},
        HostileCall{"a raw control character in a string", "set_token", "{\"token\":\"a\x01" "b\"}", kMissingToken},
        HostileCall{"NaN", "window.set_always_on_top", R"({"alwaysOnTop":NaN})", kMissingOnTop},
        HostileCall{"empty text", "opener.open", "", kMissingPath},
        HostileCall{"an unbalanced nest", "opener.open", std::string(100000, '['), kMissingPath},
        // Well-formed JSON of the wrong shape or type.
        HostileCall{"the last of two equal keys decides, as in the page's own JSON", "window.set_always_on_top",
                    R"({"alwaysOnTop":true,"alwaysOnTop":"no"})",
                    "invalid args `alwaysOnTop` for command `window.set_always_on_top`: invalid type: string \"no\", "
                    "expected a boolean"},
        HostileCall{"a deep nest as the value", "set_token",
                    R"({"token":)" + std::string(50000, '[') + std::string(50000, ']') + "}",
                    "invalid args `token` for command `set_token`: invalid type: sequence, expected a string"},
        HostileCall{"a number past double range", "set_token", R"({"token":1e999})", kMissingToken},
        HostileCall{"a huge integer", "set_token", R"({"token":123456789012345678901234567890})",
                    "invalid args `token` for command `set_token`: invalid type: floating point `1.2345678901234568e+29`, "
                    "expected a string"},
        HostileCall{"a string where a boolean belongs", "window.set_always_on_top", R"({"alwaysOnTop":"true"})",
                    "invalid args `alwaysOnTop` for command `window.set_always_on_top`: invalid type: string "
                    "\"true\", expected a boolean"},
        HostileCall{"markup in a wrong-typed value is quoted as JSON", "window.set_always_on_top",
                    R"({"alwaysOnTop":"<img src=x onerror=alert(1)>\n"})",
                    "invalid args `alwaysOnTop` for command `window.set_always_on_top`: invalid type: string "
                    "\"<img src=x onerror=alert(1)>\\n\", expected a boolean"},
        HostileCall{"an oversized wrong-typed value", "opener.open", R"({"path":[)" + repeated("1,", 300000) + "1]}",
                    "invalid args `path` for command `opener.open`: invalid type: sequence, expected a string"},
        HostileCall{"a JSON string where the argument object belongs", "http_post", R"("{\"url\":\"http://ab\"}")",
                    kMissingUrl},
        HostileCall{"an address outside the scope", "opener.open", R"j({"path":"javascript:alert(1)"})j",
                    "Scoped command argument at position 0 was found, but failed regex validation "
                    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)"}));

TEST_P(HostileBridgeCall, IsRefusedWithItsTextAndRunsNothing) {
  BridgeFixture bridge;
  const auto result = bridge.call(GetParam().name, GetParam().arguments);
  ASSERT_TRUE(result.has_value()) << "a refused call settles at once";
  EXPECT_EQ(rejection(result), GetParam().expected);
  EXPECT_TRUE(bridge.nothing_ran());
}

TEST(HostileBridge, ForgedCallersReachNoHostOperationWhateverTheyCarry) {
  const std::string main_with_nul = "main\0"s;
  const Caller forged[] = {{"main", DocumentOrigin::remote}, {main_with_nul, DocumentOrigin::local},
                           {"Main", DocumentOrigin::local},  {"main ", DocumentOrigin::local},
                           {"", DocumentOrigin::local},      {"widget", DocumentOrigin::remote}};
  for (const Caller& caller : forged) {
    for (std::string_view name : {"window.set_always_on_top", "opener.open"}) {
      BridgeFixture bridge;
      const auto result =
          bridge.call(name, R"({"alwaysOnTop":true,"path":"https://example.com"})", caller);
      EXPECT_EQ(rejection(result), "Command " + std::string(name) + " not allowed by ACL")
          << name << " from " << caller.window_label;
      EXPECT_TRUE(bridge.nothing_ran());
    }
  }
}

TEST(HostileBridge, AnOversizedTokenIsStoredWhole) {
  // There is no size limit on what the page may store; a large value must arrive intact, not cut or crash.
  BridgeFixture bridge;
  const std::string token(8 << 20, 't');
  EXPECT_EQ(bridge.call("set_token", R"({"token":")" + token + R"("})"), Result(""));
  ASSERT_EQ(bridge.secrets.writes.size(), 1u);
  EXPECT_EQ(bridge.secrets.writes[0].size(), token.size());
}

TEST(HostileBridge, ABytesPayloadWithJsonInsideStillCountsAsBytes) {
  BridgeFixture bridge;
  CallArguments arguments = CallArguments::bytes();
  arguments.value = nlohmann::json{{"token", "t"}};
  EXPECT_EQ(rejection(bridge.call_with("set_token", arguments)),
            "command set_token expected a value for key token but the IPC call used a bytes payload");
  EXPECT_TRUE(bridge.nothing_ran());
}

}  // namespace
}  // namespace quelo::host::testing
