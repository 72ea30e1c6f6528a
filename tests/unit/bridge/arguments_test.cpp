// Argument checks: parameter order, the three texts, unknown keys, and nothing running on a failure.
#include <gtest/gtest.h>

#include "bridge_fixture.h"

namespace quelo::host::testing {
namespace {

// One row of the table: the command name, its arguments as JSON text, and the exact rejection text
// the call must settle with. The views point at string literals, so each row stays valid for the
// whole run.
struct ArgumentCase {
  std::string_view command;
  std::string_view arguments;
  std::string_view expected;
};

// GoogleTest uses this to name a failing row in its output, so a failure shows the command and the
// raw JSON it was given rather than the struct's bytes.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.command << " " << c.arguments; }

// Holds no state of its own; each test builds a fresh BridgeFixture, so the recorders it checks
// start empty for every row.
class ArgumentChecks : public ::testing::TestWithParam<ArgumentCase> {};

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentChecks,
    ::testing::Values(
        ArgumentCase{"http_post", "{}", "command http_post missing required key url"},
        ArgumentCase{"http_post", R"({"url":"http://a","body":""})",
                     "command http_post missing required key headers"},
        ArgumentCase{"http_post", R"({"url":"http://a","headers":"{}"})",
                     "command http_post missing required key body"},
        // The first parameter decides, whatever is wrong further on.
        ArgumentCase{"http_post", R"({"headers":5,"body":5})", "command http_post missing required key url"},
        ArgumentCase{
            "http_post", R"({"url":5,"headers":5})",
            "invalid args `url` for command `http_post`: invalid type: integer `5`, expected a string"},
        ArgumentCase{
            "http_post", R"({"url":-12})",
            "invalid args `url` for command `http_post`: invalid type: integer `-12`, expected a string"},
        ArgumentCase{"http_post", R"({"url":1.5})",
                     "invalid args `url` for command `http_post`: invalid type: floating point `1.5`, "
                     "expected a string"},
        ArgumentCase{
            "http_post", R"({"url":true})",
            "invalid args `url` for command `http_post`: invalid type: boolean `true`, expected a string"},
        ArgumentCase{"http_post", R"({"url":null})",
                     "invalid args `url` for command `http_post`: invalid type: null, expected a string"},
        ArgumentCase{"http_post", R"({"url":["a"]})",
                     "invalid args `url` for command `http_post`: invalid type: sequence, expected a string"},
        ArgumentCase{"http_post", R"({"url":{"a":1}})",
                     "invalid args `url` for command `http_post`: invalid type: map, expected a string"},
        ArgumentCase{"http_post", R"({"url":"http://a","headers":{},"body":""})",
                     "invalid args `headers` for command `http_post`: invalid type: map, expected a string"},
        // Keys are case-sensitive: a near miss is an unknown key, and the real one is missing.
        ArgumentCase{"http_post", R"({"URL":"http://a"})", "command http_post missing required key url"},
        // Arguments that are not an object hold no keys at all.
        ArgumentCase{"http_post", R"(["http://a","{}",""])", "command http_post missing required key url"},
        ArgumentCase{"http_post", "null", "command http_post missing required key url"},
        ArgumentCase{"chat_with_openclaw", "{}",
                     "command chat_with_openclaw missing required key openclawUrl"},
        ArgumentCase{"chat_with_openclaw", R"({"openclaw_url":"http://a","token":"","message":""})",
                     "command chat_with_openclaw missing required key openclawUrl"},
        ArgumentCase{"chat_with_openclaw", R"({"openclawUrl":"http://a","message":"hi"})",
                     "command chat_with_openclaw missing required key token"},
        ArgumentCase{"chat_with_openclaw", R"({"openclawUrl":"http://a","token":"","message":7})",
                     "invalid args `message` for command `chat_with_openclaw`: invalid type: integer `7`, "
                     "expected a string"},
        ArgumentCase{"http_stream", R"({"url":"http://a","body":""})",
                     "command http_stream missing required key headers"},
        ArgumentCase{
            "http_stream", R"({"url":"http://a","headers":"{}","body":3})",
            "invalid args `body` for command `http_stream`: invalid type: integer `3`, expected a string"},
        ArgumentCase{"gateway_check", R"({"token":"t"})",
                     "command gateway_check missing required key openclawUrl"},
        ArgumentCase{
            "gateway_check", R"({"openclawUrl":"http://a","token":null})",
            "invalid args `token` for command `gateway_check`: invalid type: null, expected a string"},
        ArgumentCase{"set_token", "{}", "command set_token missing required key token"},
        ArgumentCase{
            "set_token", R"({"token":42})",
            "invalid args `token` for command `set_token`: invalid type: integer `42`, expected a string"},
        ArgumentCase{"window.set_always_on_top", "{}",
                     "command window.set_always_on_top missing required key alwaysOnTop"},
        ArgumentCase{"window.set_always_on_top", R"({"alwaysOnTop":"yes"})",
                     "invalid args `alwaysOnTop` for command `window.set_always_on_top`: invalid type: "
                     "string \"yes\", expected a boolean"},
        ArgumentCase{"window.set_always_on_top", R"({"alwaysOnTop":0})",
                     "invalid args `alwaysOnTop` for command `window.set_always_on_top`: invalid type: "
                     "integer `0`, expected a boolean"},
        ArgumentCase{"opener.open", R"({"with":"firefox"})", "command opener.open missing required key path"},
        ArgumentCase{
            "opener.open", R"({"path":"https://example.com","with":3})",
            "invalid args `with` for command `opener.open`: invalid type: integer `3`, expected a string"}));

// A refused call must settle within dispatch itself, hence the check that a result exists.
// nothing_ran then proves the check came before any side effect: no on-top request or question, no
// link handed off, and no secret read or written.
TEST_P(ArgumentChecks, RejectWithTheTextOfTheFirstFailingParameterAndRunNothing) {
  BridgeFixture bridge;
  const auto result = bridge.call(GetParam().command, GetParam().arguments);
  ASSERT_TRUE(result.has_value()) << "a refused call must settle at once";
  EXPECT_EQ(rejection(result), GetParam().expected);
  EXPECT_TRUE(bridge.nothing_ran());
}

// A bytes payload carries no keys, so the rejection names the command's first parameter. The loop
// covers one command from each area: network, chat, secrets, window and opener.
TEST(ArgumentChecks, BytesPayloadIsRefusedForTheFirstKey) {
  for (auto [command, key] :
       {std::pair{"http_post", "url"}, std::pair{"chat_with_openclaw", "openclawUrl"},
        std::pair{"set_token", "token"}, std::pair{"window.set_always_on_top", "alwaysOnTop"},
        std::pair{"opener.open", "path"}}) {
    // Built again for each pair, so nothing_ran sees only this pair's call.
    BridgeFixture bridge;
    EXPECT_EQ(rejection(bridge.call_with(command, CallArguments::bytes())),
              std::string("command ") + command + " expected a value for key " + key +
                  " but the IPC call used a bytes payload");
    EXPECT_TRUE(bridge.nothing_ran());
  }
}

// get_token declares no parameters, so neither a bytes payload nor a stray key is refused. Both
// calls resolve with the stored token, and the bytes refusal above applies only to commands that
// declare keys.
TEST(ArgumentChecks, ACommandWithoutParametersRunsWhateverItIsGiven) {
  BridgeFixture bridge;
  // Seeds the in-memory store directly, so the resolved text can only have come from read_token.
  bridge.secrets.token = "abc";
  EXPECT_EQ(bridge.call_with("get_token", CallArguments::bytes()), Result("abc"));
  EXPECT_EQ(bridge.call("get_token", R"({"token":5})"), Result("abc"));
}

// Only the exact key "token" is read. "extra" and "Token", which differ by name or case, are
// skipped without an error.
TEST(ArgumentChecks, UnknownKeysAreIgnored) {
  BridgeFixture bridge;
  // The empty string is what MemorySecretStore::write_token passes to its completion on success.
  EXPECT_EQ(bridge.call("set_token", R"({"extra":5,"token":"secret","Token":1})"), Result(""));
  // Exactly one write, holding "secret", shows that the stray keys neither reached the store nor
  // caused a second write.
  EXPECT_EQ(bridge.secrets.writes, (std::vector<std::string>{"secret"}));
}

// The number keeps the form it was written in: 2.0 is reported as floating point `2.0`, never as
// integer `2`, although its value is whole.
TEST(ArgumentChecks, AWholeNumberWrittenAsAFloatStillReadsAsAFloat) {
  BridgeFixture bridge;
  EXPECT_EQ(
      rejection(bridge.call("http_post", R"({"url":2.0})")),
      "invalid args `url` for command `http_post`: invalid type: floating point `2.0`, expected a string");
}

}  // namespace
}  // namespace quelo::host::testing
