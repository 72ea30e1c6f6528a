// The gateway check against real loopback peers: an HTTP server and the models it lists, a closed port, a
// peer that speaks something else, one that never answers, and the relay's guards.
#include <gtest/gtest.h>

#include "loopback.h"

namespace quelo::commands {
namespace {

using namespace testing_support;
using quelo::testing_support::ScriptedPeer;

Result check(net::NetworkRuntime& runtime, const std::string& base, const std::string& token = "tok",
             std::chrono::milliseconds limit = 15s) {
  return await_call([&](Completion done) { gateway_check(runtime, base, token, std::move(done)); }, limit);
}

TEST(GatewayCheck, ListsTheModelIdsOfAnHttpAnswer) {
  HttpServer server;
  std::mutex mutex;
  std::vector<std::string> seen;
  server.server.Get("/v1/models", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    seen.push_back(request.method + " " + request.get_header_value("Authorization") + " " + request.body);
    response.set_content(
        R"({"object":"list","data":[{"id":"openclaw","object":"model"},{"id":"openclaw/main"},{"id":7},"x",{}]})",
        "application/json");
  });
  server.server.Get("/denied/v1/models", [](const httplib::Request&, httplib::Response& response) {
    response.status = 401;
    response.set_content(R"({"data":[{"id":"hidden"}]})", "application/json");
  });
  server.server.Get("/html/v1/models", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<html>not json</html>", "text/html");
  });
  server.start();
  net::NetworkRuntime runtime;
  const std::string listed = R"(ok: {"kind":"http","status":200,"models":["openclaw","openclaw/main"]})";
  EXPECT_EQ(describe(check(runtime, server.url(""))), listed);
  EXPECT_EQ(describe(check(runtime, server.url("/"))), listed) << "one trailing slash is dropped";
  EXPECT_EQ(describe(check(runtime, server.url("/denied"))),
            R"(ok: {"kind":"http","status":401,"models":[]})");
  EXPECT_EQ(describe(check(runtime, server.url("/html/"))),
            R"(ok: {"kind":"http","status":200,"models":[]})");
  EXPECT_EQ(describe(check(runtime, server.url("/missing"))),
            R"(ok: {"kind":"http","status":404,"models":[]})");
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "GET Bearer tok ");
}

TEST(GatewayCheck, SendsOneGetWithTheBearerToken) {
  quelo::testing_support::RawPeer peer([](const std::string&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"data\":[]}");
  });
  net::NetworkRuntime runtime;
  EXPECT_EQ(describe(check(runtime, peer.url("/base//"), "")),
            R"(ok: {"kind":"http","status":200,"models":[]})");
  const std::string request = peer.requests().at(0);
  EXPECT_TRUE(request.starts_with("GET /base//v1/models HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nAuthorization: Bearer"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nAccept: */*\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.find("Content-Type"), std::string::npos) << request;
  EXPECT_EQ(request.find("User-Agent"), std::string::npos) << request;
}

std::string failure(const std::string& kind, const std::string& error) {
  return "ok: {\"kind\":\"" + kind + "\",\"error\":\"" + error + "\"}";
}

TEST(GatewayCheck, TellsWhatElseAnsweredAtTheAddress) {
  net::NetworkRuntime runtime;
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
  EXPECT_EQ(describe(check(runtime, closed)),
            failure("refused", "Request failed: error sending request for url (" + closed + "/v1/models)"));

  // An SSH server greets first and speaks no HTTP.
  ScriptedPeer ssh({{"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n", false}}, ScriptedPeer::Ending::close,
                   /*greets_first=*/true);
  EXPECT_EQ(
      describe(check(runtime, ssh.url(""))),
      failure("not_http", "Request failed: error sending request for url (" + ssh.url("") + "/v1/models)"));

  EXPECT_EQ(describe(check(runtime, closed, "bad\ntoken")),
            failure("unreachable", "Request failed: builder error"));
}

TEST(GatewayCheck, GivesUpAfterTenSeconds) {
  quelo::testing_support::RawPeer silent([](const std::string&) { return std::nullopt; });
  net::NetworkRuntime runtime;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(describe(check(runtime, silent.url(""), "tok", 20s)),
            failure("unreachable",
                    "Request failed: error sending request for url (" + silent.url("") + "/v1/models)"));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 9900ms);
  EXPECT_LT(took, 12s);
}

TEST(GatewayCheck, TheRelaysGuardsRejectTheCall) {
  net::NetworkRuntime runtime;
  EXPECT_EQ(describe(check(runtime, "localhost:18789")),
            "error: Disallowed URL scheme 'localhost': only http and https are permitted");
  EXPECT_EQ(describe(check(runtime, "http://[::1")), "error: Invalid URL: invalid IPv6 address");
  EXPECT_EQ(describe(check(runtime, "http://169.254.169.254/")),
            "error: Blocked: cloud metadata endpoints are not allowed");
  EXPECT_EQ(describe(check(runtime, "http://[::ffff:a9fe:a9fe]/")),
            "error: Blocked: cloud metadata endpoints are not allowed");
}

}  // namespace
}  // namespace quelo::commands
