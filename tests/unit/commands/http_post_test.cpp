// The relay against real loopback peers: its guards, the client profile as a server sees it, and every failure text.
#include <gtest/gtest.h>

#include "loopback.h"

namespace quelo::commands {
namespace {

using namespace testing_support;

// The tests talk to 127.0.0.1 directly, whatever proxy the machine running them has configured.
class NoProxyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
      quelo::testing_support::unset_environment(name);
  }
};
const auto* const no_proxy_environment = ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

struct Recorded {
  std::string method, path, body, version;
  httplib::Headers headers;
};

// One loopback server that records what reached it and answers per path.
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto record = [this](const httplib::Request& request) {
      std::lock_guard lock(mutex_);
      received_.push_back({request.method, request.path, request.body, request.version, request.headers});
    };
    server_.server.Post("/ok", [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.set_content("hello", "text/plain");
    });
    server_.server.Post(R"(/status/(\d+))", [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.status = std::stoi(request.matches[1]);
      if (request.has_param("body")) response.set_content(request.get_param_value("body"), "application/json");
    });
    // /hop/N redirects N more times with 307, then answers with the request body it finally got.
    auto hop = [this, record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      int left = std::stoi(request.matches[1]);
      if (left == 0) {
        response.set_content(request.method + " " + request.body, "text/plain");
        return;
      }
      response.status = request.has_param("code") ? std::stoi(request.get_param_value("code")) : 307;
      std::string next = "/hop/" + std::to_string(left - 1);
      if (request.has_param("code")) next += "?code=" + request.get_param_value("code");
      response.set_header("Location", next);
    };
    server_.server.Post(R"(/hop/(\d+))", hop);
    server_.server.Get(R"(/hop/(\d+))", hop);
    server_.server.Post("/to", [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.status = 307;
      response.set_header("Location", request.get_param_value("target"));
    });
    server_.server.Post("/bytes", [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      std::string hex = request.get_param_value("hex"), bytes;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      response.set_content(bytes, request.get_param_value("type").c_str());
    });
    server_.start();
  }

  std::vector<Recorded> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  net::NetworkRuntime runtime_;
  HttpServer server_;
  std::mutex mutex_;
  std::vector<Recorded> received_;
};

// ---- refusals before anything is sent ----

struct RefusalCase {
  std::string url;
  std::string error;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.url; }

class RelayRefusal : public ::testing::TestWithParam<RefusalCase> {
 protected:
  net::NetworkRuntime runtime_;
};

TEST_P(RelayRefusal, FailsWithTheTextAndSendsNothing) {
  auto result = post(runtime_, GetParam().url, R"({"Content-Type":"application/json"})", "{}");
  EXPECT_EQ(describe(result), "error: " + GetParam().error);
}

const std::string kBlocked = "Blocked: cloud metadata endpoints are not allowed";

INSTANTIATE_TEST_SUITE_P(
    Guards, RelayRefusal,
    ::testing::Values(
        RefusalCase{"localhost:18789", "Disallowed URL scheme 'localhost': only http and https are permitted"},
        RefusalCase{"169.254.169.254:80", "Invalid URL: relative URL without a base"},
        RefusalCase{"ftp://example.com/file", "Disallowed URL scheme 'ftp': only http and https are permitted"},
        RefusalCase{"file:///etc/passwd", "Disallowed URL scheme 'file': only http and https are permitted"},
        RefusalCase{"http://", "Invalid URL: empty host"},
        RefusalCase{"http://example.com:70000/", "Invalid URL: invalid port number"},
        RefusalCase{"http://[::1/", "Invalid URL: invalid IPv6 address"},
        RefusalCase{"http://1.2.3.999/", "Invalid URL: invalid IPv4 address"},
        RefusalCase{"http://exa mple.com/", "Invalid URL: invalid domain character"},
        RefusalCase{"http://xn--a.com\xC3\xA9/", "Invalid URL: invalid international domain name"},
        RefusalCase{"http://169.254.169.254/latest/meta-data/", kBlocked},
        RefusalCase{"http://2852039166/", kBlocked},
        RefusalCase{"http://0xA9FEA9FE/", kBlocked},
        RefusalCase{"http://0xa9.0xfe.0xa9.0xfe/", kBlocked},
        RefusalCase{"http://0251.0376.0251.0376/", kBlocked},
        RefusalCase{"http://169.254.43518/", kBlocked},
        RefusalCase{"http://169.254.169.254:8080/", kBlocked},
        RefusalCase{"https://user:secret@169.254.169.254/", kBlocked},
        RefusalCase{"http://METADATA.GOOGLE.INTERNAL/computeMetadata/v1/", kBlocked},
        RefusalCase{"HTTP://metadata.google.internal:80/", kBlocked},
        RefusalCase{"http://metadata%2Egoogle%2Einternal/", kBlocked},
        RefusalCase{"http://metadata.google.internal./", kBlocked},
        // Addresses that embed the metadata IPv4 address pass the text test; the connection itself is refused.
        RefusalCase{"http://[::ffff:169.254.169.254]/", kBlocked},
        RefusalCase{"http://[64:ff9b::a9fe:a9fe]/", kBlocked}));

TEST_F(RelayTest, CapitalSchemeIsAccepted) {
  auto result = post(runtime_, "HTTP://127.0.0.1:" + std::to_string(server_.port()) + "/ok");
  EXPECT_EQ(describe(result), "ok: hello");
}

TEST_F(RelayTest, BadHeaderNamesAndValuesFailAsBuilderErrorsAndSendNothing) {
  for (std::string headers : {R"({"X-Bad":"a\nb"})", R"({"X-Bad":"a\u0000b"})", R"({"X-Bad":"a\u007fb"})",
                              R"({"Bad Name":"v"})", R"({"":"v"})", R"j({"X(y)":"v"})j"}) {
    EXPECT_EQ(describe(post(runtime_, server_.url("/ok"), headers, "x")), "error: Request failed: builder error")
        << headers;
  }
  EXPECT_TRUE(received().empty());
  // A horizontal tab is allowed in a value.
  EXPECT_EQ(describe(post(runtime_, server_.url("/ok"), R"({"X-Tab":"a\tb"})", "x")), "ok: hello");
}

TEST(RelayConnection, RefusedConnectionNamesTheNormalisedAddress) {
  net::NetworkRuntime runtime;
  int port = closed_port();
  auto result = post(runtime, "HTTP://127.0.0.1:" + std::to_string(port) + "/a/../v1?q", "{}", "");
  EXPECT_EQ(describe(result), "error: Request failed: error sending request for url (http://127.0.0.1:" +
                                  std::to_string(port) + "/v1?q)");
}

// ---- statuses and bodies ----

struct StatusCase {
  std::string path;
  std::string expected;
};
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.path; }

class RelayStatus : public RelayTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(RelayStatus, MapsTheStatusAndBody) {
  EXPECT_EQ(describe(post(runtime_, server_.url(GetParam().path))), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, RelayStatus,
    ::testing::Values(StatusCase{"/ok", "ok: hello"}, StatusCase{"/status/204", "ok: "},
                      StatusCase{"/status/200", "ok: "}, StatusCase{"/status/404", "error: HTTP 404: "},
                      StatusCase{"/status/500?body=%7B%22error%22%3A%7B%22message%22%3A%22boom%22%7D%7D",
                                 R"(error: HTTP 500: {"error":{"message":"boom"}})"},
                      StatusCase{"/status/299?body=edge", "ok: edge"},
                      StatusCase{"/status/300?body=x", "error: HTTP 300: x"}));

// ---- what the server sees ----

TEST_F(RelayTest, SendsTheBodyUnchangedWithTheCallersHeadersOnly) {
  std::string body = "{\"model\":\"openclaw:main\",\"text\":\"h\xC3\xA9llo\"}";
  auto result = post(runtime_, server_.url("/ok"),
                     R"({"Content-Type":"application/json","x-openclaw-agent-id":"main"})", body);
  ASSERT_EQ(describe(result), "ok: hello");
  auto requests = received();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.version, "HTTP/1.1");
  EXPECT_EQ(request.body, body);
  EXPECT_EQ(request.headers.count("Content-Type"), 1u);
  EXPECT_EQ(request.headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(request.headers.find("x-openclaw-agent-id")->second, "main");
  EXPECT_EQ(request.headers.find("Accept")->second, "*/*");
  EXPECT_EQ(request.headers.count("User-Agent"), 0u);
  EXPECT_EQ(request.headers.count("Accept-Encoding"), 0u);
  EXPECT_EQ(request.headers.count("Expect"), 0u);
}

TEST_F(RelayTest, CallersAcceptReplacesTheDefault) {
  ASSERT_EQ(describe(post(runtime_, server_.url("/ok"), R"({"accept":"application/json"})", "")), "ok: hello");
  auto request = received().at(0);
  EXPECT_EQ(request.headers.count("Accept"), 1u);
  EXPECT_EQ(request.headers.find("Accept")->second, "application/json");
}

TEST_F(RelayTest, WithoutAContentTypeHeaderTheBodyIsUnlabelled) {
  ASSERT_EQ(describe(post(runtime_, server_.url("/ok"), "{}", "a=b")), "ok: hello");
  EXPECT_EQ(received().at(0).headers.count("Content-Type"), 0u);
}

TEST_F(RelayTest, HeadersThatAreNotAnObjectOfTextsAreDroppedAndTheCallGoesOn) {
  for (std::string headers : {"", "null", "[]", R"({"X-Count":1})", R"({"X-A":"a"} x)", "{"}) {
    EXPECT_EQ(describe(post(runtime_, server_.url("/ok"), headers, "x")), "ok: hello") << headers;
  }
  auto requests = received();
  ASSERT_EQ(requests.size(), 6u);
  for (const auto& request : requests) EXPECT_EQ(request.headers.count("X-Count") + request.headers.count("X-A"), 0u);
}

TEST_F(RelayTest, LaterDuplicateHeaderWins) {
  ASSERT_EQ(describe(post(runtime_, server_.url("/ok"), R"({"X-Twice":"first","X-Twice":"second"})", "")),
            "ok: hello");
  auto request = received().at(0);
  EXPECT_EQ(request.headers.count("X-Twice"), 1u);
  EXPECT_EQ(request.headers.find("X-Twice")->second, "second");
}

TEST_F(RelayTest, UserInfoIsSentAsBasicAuthorization) {
  auto url = "http://agent:p%40ss@127.0.0.1:" + std::to_string(server_.port()) + "/ok";
  ASSERT_EQ(describe(post(runtime_, url)), "ok: hello");
  EXPECT_EQ(received().at(0).headers.find("Authorization")->second,
            "Basic YWdlbnQ6cEBzcw==");  // agent:p@ss
}

TEST(RelayWire, EmptyHeaderValueIsSentAsAnEmptyHeader) {
  RawPeer peer([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
  net::NetworkRuntime runtime;
  ASSERT_EQ(describe(post(runtime, peer.url("/"), R"({"X-Empty":""})", "")), "ok: ");
  EXPECT_NE(peer.requests().at(0).find("\r\nX-Empty:\r\n"), std::string::npos) << peer.requests().at(0);
}

// ---- redirects ----

TEST_F(RelayTest, FollowsTenRedirectsKeepingThePost) {
  EXPECT_EQ(describe(post(runtime_, server_.url("/hop/10"), "{}", "payload")), "ok: POST payload");
  EXPECT_EQ(received().size(), 11u);
}

TEST_F(RelayTest, AnEleventhRedirectFails) {
  EXPECT_EQ(describe(post(runtime_, server_.url("/hop/11"), "{}", "payload")),
            "error: Request failed: error following redirect for url (" + server_.url("/hop/1") + ")");
  EXPECT_EQ(received().size(), 11u);
}

TEST_F(RelayTest, SeeOtherContinuesAsGetWithoutTheBody) {
  EXPECT_EQ(describe(post(runtime_, server_.url("/hop/1?code=303"), R"({"Content-Type":"text/plain"})", "payload")),
            "ok: GET ");
  EXPECT_EQ(received().back().headers.count("Content-Type"), 0u);
}

TEST_F(RelayTest, RedirectTargetsPassTheSameGuards) {
  struct Case {
    std::string target, error;
  } cases[] = {
      {"http://169.254.169.254/latest/meta-data/", kBlocked},
      {"http://0xA9FEA9FE/", kBlocked},
      {"http://metadata.google.internal./", kBlocked},
      {"http://[::ffff:a9fe:a9fe]:" + std::to_string(server_.port()) + "/ok", kBlocked},
      {"ftp://127.0.0.1/", "Disallowed URL scheme 'ftp': only http and https are permitted"},
  };
  for (const auto& c : cases) {
    auto url = server_.url("/to?target=" + httplib::detail::encode_query_param(c.target));
    EXPECT_EQ(describe(post(runtime_, url)), "error: " + c.error) << c.target;
  }
  for (const auto& request : received()) EXPECT_EQ(request.path, "/to");
}

TEST_F(RelayTest, CrossOriginRedirectDropsTheAuthorizationHeader) {
  // 127.0.0.1 and localhost are different origins for the same server.
  auto target = "http://localhost:" + std::to_string(server_.port()) + "/ok";
  auto url = server_.url("/to?target=" + httplib::detail::encode_query_param(target));
  ASSERT_EQ(describe(post(runtime_, url, R"({"Authorization":"Bearer secret"})")), "ok: hello");
  auto requests = received();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.count("Authorization"), 1u);
  EXPECT_EQ(requests[1].headers.count("Authorization"), 0u);
}

TEST_F(RelayTest, UserInfoCredentialsStayWithTheAddressThatNamedThem) {
  auto target = "http://localhost:" + std::to_string(server_.port()) + "/ok";
  auto url = "http://agent:secret@127.0.0.1:" + std::to_string(server_.port()) +
             "/to?target=" + httplib::detail::encode_query_param(target);
  ASSERT_EQ(describe(post(runtime_, url)), "ok: hello");
  auto requests = received();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.count("Authorization"), 1u);
  EXPECT_EQ(requests[1].headers.count("Authorization"), 0u);
}

// ---- decoding the body ----

struct CharsetCase {
  std::string hex;
  std::string type;
  std::string text;
};
void PrintTo(const CharsetCase& c, std::ostream* out) { *out << c.hex << " as " << c.type; }

class RelayCharset : public RelayTest, public ::testing::WithParamInterface<CharsetCase> {};

TEST_P(RelayCharset, DecodesLikeABrowser) {
  auto url = server_.url("/bytes?hex=" + GetParam().hex + "&type=" + httplib::detail::encode_query_param(GetParam().type));
  EXPECT_EQ(describe(post(runtime_, url)), "ok: " + GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, RelayCharset,
    ::testing::Values(
        CharsetCase{"fffe68006900", "text/plain", "hi"},                                // UTF-16LE with BOM
        CharsetCase{"feff00680069", "text/plain; charset=iso-8859-1", "hi"},              // the BOM wins over the label
        CharsetCase{"efbbbf6869", "text/plain; charset=utf-16le", "hi"},                  // UTF-8 BOM dropped
        CharsetCase{"e980", "text/plain; charset=ISO-8859-1", "\xC3\xA9\xE2\x82\xAC"},   // Latin-1 label is windows-1252
        CharsetCase{"e9", "text/plain; charset=\"latin1\"", "\xC3\xA9"},
        CharsetCase{"c3a9", "text/plain; charset=no-such-charset", "\xC3\xA9"},          // unknown label: UTF-8
        CharsetCase{"61ff62", "application/json", "a\xEF\xBF\xBD" "b"},                   // malformed: U+FFFD
        CharsetCase{"cff0", "text/plain; charset=koi8-r", "\xD0\xBE\xD0\x9F"},
        CharsetCase{"8140", "text/plain; charset=shift_jis", "\xE3\x80\x80"}));

// ---- broken and silent peers ----

TEST(RelayPeer, BodyCutShortAfterTheHeadGivesAnEmptyText) {
  RawPeer peer([](const std::string&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
  });
  net::NetworkRuntime runtime;
  EXPECT_EQ(describe(post(runtime, peer.url("/"))), "ok: ");
}

TEST(RelayPeer, ConnectionClosedBeforeTheHeadIsASendingError) {
  RawPeer peer([](const std::string&) { return std::string(); });
  net::NetworkRuntime runtime;
  EXPECT_EQ(describe(post(runtime, peer.url("/x"))),
            "error: Request failed: error sending request for url (" + peer.url("/x") + ")");
}

// Servers of other protocols on an HTTP port speak first, as they do on their own: the reply is no HTTP at
// all, so the call fails before a response arrived, like any broken connection, and not as an unusable
// address.
struct ForeignPeerCase {
  std::string name;
  std::string greeting;   // written as soon as the connection is accepted
  std::string complaint;  // written once the request has arrived, before closing
};
void PrintTo(const ForeignPeerCase& c, std::ostream* out) { *out << c.name; }

class RelayForeignPeer : public ::testing::TestWithParam<ForeignPeerCase> {};

TEST_P(RelayForeignPeer, FailsAsASendingError) {
  const ForeignPeerCase& peer_case = GetParam();
  quelo::testing_support::LoopbackListener listener(4);
  std::thread peer([&] {
    namespace peers = quelo::testing_support;
    const int fd = static_cast<int>(accept(listener.fd(), nullptr, nullptr));
    if (fd < 0) return;
    send(fd, peer_case.greeting.data(), peer_case.greeting.size(), peers::kNoSignal);
    char buffer[4096];
    if (peers::wait_readable(fd, 5000) && recv(fd, buffer, sizeof buffer, 0) > 0)
      send(fd, peer_case.complaint.data(), peer_case.complaint.size(), peers::kNoSignal);
    peers::close_socket(fd);
  });
  net::NetworkRuntime runtime;
  const std::string url = listener.url("/v1/chat/completions");
  EXPECT_EQ(describe(post(runtime, url, R"({"Content-Type":"application/json"})", "{}")),
            "error: Request failed: error sending request for url (" + url + ")");
  peer.join();
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, RelayForeignPeer,
    ::testing::Values(ForeignPeerCase{"ssh", "SSH-2.0-OpenSSH_9.2\r\n",
                                      "Invalid SSH identification string.\r\n"},
                      ForeignPeerCase{"smtp", "220 mail.example ESMTP Postfix\r\n",
                                      "502 5.5.2 Error: command not recognized\r\n"},
                      ForeignPeerCase{"binary", "", std::string("\x00\x00\x00\x0c\x01\x02\xff\xfe", 8)}),
    [](const auto& info) { return info.param.name; });

TEST(RelayPeer, RedirectLoopStopsAfterTenHops) {
  RawPeer peer([](const std::string&) {
    return std::string("HTTP/1.1 308 Permanent Redirect\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
  });
  net::NetworkRuntime runtime;
  EXPECT_EQ(describe(post(runtime, peer.url("/start"))),
            "error: Request failed: error following redirect for url (" + peer.url("/again") + ")");
  EXPECT_EQ(peer.connections(), 11);
}

TEST(RelayPeer, SilentPeersHoldUpNothingElse) {
  RawPeer silent([](const std::string&) { return std::nullopt; });
  HttpServer server;
  server.server.Post("/ok", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("fast", "text/plain");
  });
  server.start();

  auto runtime = std::make_unique<net::NetworkRuntime>();
  auto stalled = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 100; ++i)
    http_post(*runtime, silent.url("/never"), "{}", "", [stalled](Result) { ++*stalled; });
  for (int i = 0; i < 200 && silent.connections() < 100; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(silent.connections(), 100);

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(describe(post(*runtime, server.url("/ok"))), "ok: fast");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  // Shutting down with the silent calls in flight returns at once and abandons them.
  started = std::chrono::steady_clock::now();
  runtime.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(stalled->load(), 0);
}

// ---- proxies from the environment ----

TEST(RelayProxy, UsesTheProxyNamedInTheEnvironment) {
  RawPeer proxy([](const std::string&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied");
  });
  net::NetworkRuntime runtime;
  for (const char* variable : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    ScopedEnv proxy_env(variable, "http://127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_EQ(describe(post(runtime, "http://gateway.example:18789/v1/chat/completions", "{}", "x")), "ok: proxied")
        << variable;
  }
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& request : requests)
    EXPECT_TRUE(request.starts_with("POST http://gateway.example:18789/v1/chat/completions HTTP/1.1\r\n")) << request;
}

TEST(RelayProxy, NoProxyListBypassesTheProxy) {
  RawPeer proxy([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied"); });
  RawPeer direct([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect"); });
  net::NetworkRuntime runtime;
  ScopedEnv proxy_env("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
  for (const char* list : {"127.0.0.1", "example.org, 127.0.0.0/8", "*"}) {
    ScopedEnv bypass("NO_PROXY", list);
    EXPECT_EQ(describe(post(runtime, direct.url("/"))), "ok: direct") << list;
  }
  ScopedEnv bypass("no_proxy", "other.example");
  EXPECT_EQ(describe(post(runtime, direct.url("/"))), "ok: proxied");
}

TEST(RelayProxy, HttpsProxyVariableIsNotUsedForHttp) {
  RawPeer proxy([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied"); });
  RawPeer direct([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect"); });
  net::NetworkRuntime runtime;
  ScopedEnv proxy_env("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(describe(post(runtime, direct.url("/"))), "ok: direct");
}

}  // namespace
}  // namespace quelo::commands
