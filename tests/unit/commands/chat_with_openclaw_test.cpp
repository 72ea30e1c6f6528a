// The direct gateway chat against real loopback peers: the exact request on the wire, and every reply it may get.
#include <gtest/gtest.h>

#include "loopback.h"
#include "net/json_reader.h"

namespace quelo::commands {
namespace {

using namespace testing_support;

// A complete HTTP/1.1 response whose Content-Length is taken from the body, with Connection:
// close, so the client reads exactly the body and no further.
std::string answer(int status, const std::string& body, const std::string& reason = "OK") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const std::string kReply = R"({"choices":[{"message":{"role":"assistant","content":"Hello there"}}]})";

// The message holds a quote, a newline, a tab and the two-byte é; the expected body shows the
// first three JSON-escaped and é sent as raw bytes, with keys in alphabetical order at every
// level.
TEST(GatewayChat, SendsTheExactRequest) {
  RawPeer gateway([](const std::string&) { return answer(200, kReply); });
  net::NetworkRuntime runtime;
  ASSERT_EQ(describe(chat(runtime, gateway.url(""), "tok-123", "Say \"hi\"\n\tnow \xC3\xA9")), "ok: Hello there");

  auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& request = requests[0];
  auto head_end = request.find("\r\n\r\n");
  // head keeps the CRLF that ends the last header line, so each header can be searched as
  // "\r\nName: value\r\n".
  std::string head = request.substr(0, head_end + 2), body = request.substr(head_end + 4);
  EXPECT_TRUE(head.starts_with("POST /v1/chat/completions HTTP/1.1\r\n")) << head;
  EXPECT_EQ(body,
            "{\"messages\":[{\"content\":\"Say \\\"hi\\\"\\n\\tnow \xC3\xA9\",\"role\":\"user\"}],"
            "\"model\":\"openclaw:main\",\"user\":\"quelo\"}");
  auto authorization = head.find("\r\nAuthorization: Bearer tok-123\r\n");
  auto content_type = head.find("\r\nContent-Type: application/json\r\n");
  auto agent = head.find("\r\nx-openclaw-agent-id: main\r\n");
  ASSERT_NE(authorization, std::string::npos) << head;
  ASSERT_NE(content_type, std::string::npos) << head;
  ASSERT_NE(agent, std::string::npos) << head;
  // The headers must come in this order: Authorization, then Content-Type, then the agent id.
  EXPECT_LT(authorization, content_type);
  EXPECT_LT(content_type, agent);
  // Searching from just past the first match finds any second Content-Type header.
  EXPECT_EQ(head.find("Content-Type", content_type + 3), std::string::npos) << "a second Content-Type";
  EXPECT_EQ(head.find("session-key"), std::string::npos);
  EXPECT_EQ(head.find("User-Agent"), std::string::npos);
  EXPECT_NE(head.find("\r\nAccept: */*\r\n"), std::string::npos);
}

// The path is appended to the base as given, so a base ending in "/" yields "//v1/..."; an empty
// token still sends "Bearer " with its trailing space.
TEST(GatewayChat, BaseEndingInASlashGivesTwoSlashesAndAnEmptyTokenStillSendsBearer) {
  RawPeer gateway([](const std::string&) { return answer(200, kReply); });
  net::NetworkRuntime runtime;
  ASSERT_EQ(describe(chat(runtime, gateway.url("/"), "", "hi")), "ok: Hello there");
  auto request = gateway.requests().at(0);
  EXPECT_TRUE(request.starts_with("POST //v1/chat/completions HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nAuthorization: Bearer \r\n"), std::string::npos) << request;
}

struct ReplyCase {
  int status;
  std::string body;
  std::string expected;
};
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.status << " " << c.body; }

class GatewayReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(GatewayReply, GivesTheReplyOrTheText) {
  const auto& c = GetParam();
  // Every case answers with the reason text "Status", so results depend only on status and body.
  RawPeer gateway([&c](const std::string&) { return answer(c.status, c.body, "Status"); });
  net::NetworkRuntime runtime;
  EXPECT_EQ(describe(chat(runtime, gateway.url(""), "t", "hi")), c.expected);
}

// Any content that is not a string, or a reply of the wrong shape, gives "No response"; an empty
// string passes through as empty; 201 counts as success, and whitespace around the JSON is
// accepted; a body that does not parse gives the reader's description with its position, and a
// status such as 401 or 502 gives the status with the raw body.
INSTANTIATE_TEST_SUITE_P(
    Replies, GatewayReply,
    ::testing::Values(
        ReplyCase{200, kReply, "ok: Hello there"},
        ReplyCase{200, R"({"choices":[{"message":{"content":""}}]})", "ok: "},
        ReplyCase{200, R"({"choices":[{"message":{"content":null}}]})", "ok: No response"},
        ReplyCase{200, R"({"choices":[{"message":{}}]})", "ok: No response"},
        ReplyCase{200, R"({"choices":[]})", "ok: No response"},
        ReplyCase{200, R"({"choices":{"0":{"message":{"content":"x"}}}})", "ok: No response"},
        ReplyCase{200, R"({"choices":[{"message":{"content":42}}]})", "ok: No response"},
        ReplyCase{200, R"([1,2])", "ok: No response"},
        ReplyCase{200, R"("just text")", "ok: No response"},
        ReplyCase{201, "  " + kReply + "\n", "ok: Hello there"},
        ReplyCase{200, "", "error: Failed to parse response: EOF while parsing a value at line 1 column 0"},
        ReplyCase{200, "<html>busy</html>", "error: Failed to parse response: expected value at line 1 column 1"},
        ReplyCase{200, kReply + "x", "error: Failed to parse response: trailing characters at line 1 column 71"},
        ReplyCase{200, "{\"choices\":\n[", "error: Failed to parse response: EOF while parsing a list at line 2 column 1"},
        ReplyCase{401, R"({"error":"invalid token"})", R"(error: OpenClaw returned 401: {"error":"invalid token"})"},
        ReplyCase{502, "", "error: OpenClaw returned 502: "}));

// closed_port gives a port with nothing listening; the error names the full request address, the
// base plus the path.
TEST(GatewayChat, UnreachableGatewayNamesTheAddress) {
  net::NetworkRuntime runtime;
  auto base = "http://127.0.0.1:" + std::to_string(closed_port());
  EXPECT_EQ(describe(chat(runtime, base, "t", "hi")),
            "error: Failed to reach OpenClaw: error sending request for url (" + base + "/v1/chat/completions)");
}

// The peer answers with an SSH banner instead of HTTP, and this is reported in the same words as a
// closed port, not as a reply that failed to parse.
TEST(GatewayChat, AnSshServerOnTheGatewayPortIsUnreachableNotUnusable) {
  RawPeer ssh([](const std::string&) {
    return std::string("SSH-2.0-OpenSSH_9.2\r\nInvalid SSH identification string.\r\n");
  });
  net::NetworkRuntime runtime;
  EXPECT_EQ(describe(chat(runtime, ssh.url(""), "t", "hi")),
            "error: Failed to reach OpenClaw: error sending request for url (" +
                ssh.url("/v1/chat/completions") + ")");
}

// Each of these fails while the request is being built: a bad address, an empty one, a non-http
// scheme, or a token holding a line break; zero connections to the peer shows nothing was sent,
// and only the mailto case names the address.
TEST(GatewayChat, UnusableAddressOrTokenFailsBeforeSending) {
  RawPeer gateway([](const std::string&) { return answer(200, kReply); });
  net::NetworkRuntime runtime;
  EXPECT_EQ(describe(chat(runtime, "not an address", "t", "hi")), "error: Failed to reach OpenClaw: builder error");
  EXPECT_EQ(describe(chat(runtime, "", "t", "hi")), "error: Failed to reach OpenClaw: builder error");
  EXPECT_EQ(describe(chat(runtime, "mailto:me", "t", "hi")),
            "error: Failed to reach OpenClaw: builder error for url (mailto:me/v1/chat/completions)");
  EXPECT_EQ(describe(chat(runtime, gateway.url(""), "line\nbreak", "hi")),
            "error: Failed to reach OpenClaw: builder error");
  EXPECT_EQ(gateway.connections(), 0);
}

// ---- the JSON reader's descriptions ----

struct JsonCase {
  std::string text;
  std::string description;
};
void PrintTo(const JsonCase& c, std::ostream* out) { *out << c.text; }

class JsonProblem : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonProblem, IsDescribedWithItsPosition) {
  auto value = net::parse_json_value(GetParam().text);
  // If the text unexpectedly parses, the failure message prints the value that came out.
  ASSERT_FALSE(value.has_value()) << value->dump();
  EXPECT_EQ(value.error(), GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, JsonProblem,
    ::testing::Values(JsonCase{"", "EOF while parsing a value at line 1 column 0"},
                      JsonCase{"   \n  ", "EOF while parsing a value at line 2 column 2"},
                      JsonCase{"Bad Gateway", "expected value at line 1 column 1"},
                      JsonCase{"\n\n  }", "expected value at line 3 column 3"},
                      JsonCase{"{}x", "trailing characters at line 1 column 3"},
                      JsonCase{"{} {}", "trailing characters at line 1 column 4"},
                      JsonCase{"{", "EOF while parsing an object at line 1 column 1"},
                      JsonCase{"[1,2", "EOF while parsing a list at line 1 column 4"},
                      JsonCase{"[1,", "EOF while parsing a value at line 1 column 3"},
                      JsonCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
                      JsonCase{"[1,]", "trailing comma at line 1 column 4"},
                      JsonCase{R"({"a":1,})", "trailing comma at line 1 column 8"},
                      JsonCase{R"({"a" 1})", "expected `:` at line 1 column 6"},
                      JsonCase{R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
                      JsonCase{"{1:2}", "key must be a string at line 1 column 2"},
                      JsonCase{R"({"a":"b)", "EOF while parsing a string at line 1 column 7"},
                      JsonCase{"\"a\\qb\"", "invalid escape at line 1 column 4"},
                      JsonCase{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
                      JsonCase{"nul", "EOF while parsing a value at line 1 column 3"},
                      JsonCase{"nulL", "expected ident at line 1 column 4"},
                      JsonCase{"01", "invalid number at line 1 column 2"},
                      JsonCase{"-", "EOF while parsing a value at line 1 column 1"},
                      JsonCase{"1.", "EOF while parsing a value at line 1 column 2"},
                      JsonCase{"1.x", "invalid number at line 1 column 3"},
                      JsonCase{std::string(200, '['), "recursion limit exceeded at line 1 column 128"}));

// Any single JSON value parses, scalars and bare strings included, and a surrogate-pair escape is
// accepted.
TEST(JsonReader, AcceptsAnyOneValueWithWhitespaceAround) {
  for (std::string text : {" 1 ", "\"s\"", "null", "true", "[1,2.5e3,-0.1]", R"({"a":{"b":[{}]}})", "\"\\ud83d\\ude00\""})
    EXPECT_TRUE(net::parse_json_value(text).has_value()) << text;
}

}  // namespace
}  // namespace quelo::commands
