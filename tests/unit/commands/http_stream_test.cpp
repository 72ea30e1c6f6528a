// The streaming relay against real loopback peers: pieces in order while the body arrives, characters split
// across reads, the one result, broken and refusing peers, a slow receiver, and a receiver that goes away.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "stream_call.h"

namespace quelo::commands {
namespace {

using namespace testing_support;
using namespace std::string_literals;
using quelo::testing_support::ScriptedPeer;
using Step = ScriptedPeer::Step;

// Status line and headers of a chunked event-stream answer, ending in the blank line; tests append
// chunk() frames and finish the body with the "0\r\n\r\n" terminator.
const std::string kChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

// Frames bytes as one HTTP/1.1 chunk: the size in lowercase hex, CRLF, the bytes, CRLF. For
// example "part" gives "4\r\npart\r\n", and the 11 bytes of "data: one\n\n" give a size line of
// "b".
std::string chunk(const std::string& bytes) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}

TEST(HttpStream, PiecesArriveInOrderBeforeTheBodyEnds) {
  // A step flagged false goes out at once; a step flagged true goes out only after the matching
  // peer.release(), so the test decides when each chunk reaches the relay.
  ScriptedPeer peer({{kChunkedHead + chunk("data: one\n\n"), false},
                     {chunk("data: two\n\n"), true},
                     {chunk("data: [DONE]\n\n") + "0\r\n\r\n", true}});
  net::NetworkRuntime runtime;
  StreamCall call(runtime, peer.url("/v1/chat/completions"));
  ASSERT_TRUE(call.wait_for_text("data: one\n\n")) << call.text();
  // An empty result while the first piece has already arrived shows that pieces are handed on
  // before the body ends.
  EXPECT_FALSE(call.result()) << "settled while the body was still coming";
  peer.release();
  ASSERT_TRUE(call.wait_for_text("data: one\n\ndata: two\n\n")) << call.text();
  EXPECT_FALSE(call.result());
  peer.release();
  EXPECT_EQ(describe(call.wait_for_result()), "ok: text/event-stream");
  EXPECT_EQ(call.text(), "data: one\n\ndata: two\n\ndata: [DONE]\n\n");
  // Three pieces, one per chunk, because the default take_at_once takes each piece as soon as it
  // waits.
  EXPECT_EQ(call.pieces().size(), 3u);
  EXPECT_EQ(call.settlements(), 1);
}

// Each read ends inside a character; the piece taken after it holds only whole characters.
struct SplitCase {
  std::string name;
  std::string content_type;
  std::vector<std::string> reads;
  // One entry per read plus a last one for what comes out when the body ends: a held, incomplete
  // character there turns into U+FFFD ("\xEF\xBF\xBD"), and an empty entry means nothing was held.
  std::vector<std::string> pieces;
};
// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class HttpStreamSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(HttpStreamSplit, DecodesCharactersSplitAcrossReads) {
  const SplitCase& c = GetParam();
  std::vector<Step> steps;
  std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
  // With no label the decoder has only the bytes to go on, such as a byte order mark.
  if (!c.content_type.empty()) head += "Content-Type: " + c.content_type + "\r\n";
  // The head is not gated, so the call gets its head before the first read is released.
  steps.push_back({head + "\r\n", false});
  for (const auto& read : c.reads) steps.push_back({chunk(read), true});
  steps.push_back({"0\r\n\r\n", true});
  ScriptedPeer peer(steps);
  net::NetworkRuntime runtime;
  StreamCall call(runtime, peer.url("/"));
  std::string expected;
  for (std::size_t i = 0; i < c.reads.size(); ++i) {
    peer.release();
    expected += c.pieces[i];
    // The expected text grows by one piece per released read, so a piece that ends with half a
    // character fails at that read.
    EXPECT_TRUE(call.wait_for_text(expected)) << "after read " << i << ": " << call.text();
  }
  peer.release();
  // An empty content type gives "ok: " with nothing after it.
  ASSERT_EQ(describe(call.wait_for_result()), "ok: " + c.content_type);
  expected += c.pieces.back();
  EXPECT_EQ(call.text(), expected);
}

// In the UTF-16LE case, "\xFF" then "\xFE" form the mark, "h\x00" gives "h", and the units 0xD83D
// and 0xDE00 are split across three reads; only the third read completes the pair, which comes out
// as "\xF0\x9F\x98\x80". In the mark-split case the UTF-8 mark wins over the windows-1252 label,
// since "\xC3\xA9" is passed on as it stands.
INSTANTIATE_TEST_SUITE_P(
    Reads, HttpStreamSplit,
    ::testing::Values(SplitCase{"utf8_two_three_four_bytes",
                                "text/plain",
                                {"caf\xC3", "\xA9 \xE2\x82", "\xAC \xF0\x9F", "\x98\x80"},
                                {"caf", "\xC3\xA9 ", "\xE2\x82\xAC ", "\xF0\x9F\x98\x80", ""}},
                      SplitCase{"utf8_cut_at_the_end", "", {"ok\xE2\x82"}, {"ok", "\xEF\xBF\xBD"}},
                      SplitCase{"utf8_malformed_in_a_read", "", {"a\xFF", "b"}, {"a\xEF\xBF\xBD", "b", ""}},
                      SplitCase{"byte_order_mark_split",
                                "text/plain; charset=windows-1252",
                                {"\xEF\xBB", "\xBFh\xC3", "\xA9"},
                                {"", "h", "\xC3\xA9", ""}},
                      SplitCase{"utf16le_mark_and_surrogate_pair_split",
                                "",
                                {"\xFF", "\xFEh\x00\x3D"s, "\xD8\x00"s, "\xDE"},
                                {"", "h", "", "\xF0\x9F\x98\x80", ""}},
                      SplitCase{"shift_jis_split",
                                "text/plain; charset=shift_jis",
                                {"\x82", "\xA0x"},
                                {"", "\xE3\x81\x82x", ""}},
                      SplitCase{"windows_1252_label",
                                "text/plain; charset=latin1",
                                {"\x80", "\xE9"},
                                {"\xE2\x82\xAC", "\xC3\xA9", ""}},
                      SplitCase{"nul_is_text", "", {std::string("a\0b", 3)}, {std::string("a\0b", 3), ""}}));

TEST(HttpStream, AnswersWithoutABodyResolveWithNoPieces) {
  HttpServer server;
  server.server.Post("/204",
                     [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
  server.server.Post("/205",
                     [](const httplib::Request&, httplib::Response& response) { response.status = 205; });
  server.server.Post("/empty", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("", "application/json");
  });
  server.start();
  net::NetworkRuntime runtime;
  // 204 and 205 carry no Content-Type, so "ok: " stands alone; the empty 200 body gives its type
  // but no piece, because an empty take is not recorded.
  for (auto [path, type] : {std::pair{"/204", ""}, {"/205", ""}, {"/empty", "application/json"}}) {
    StreamCall call(runtime, server.url(path));
    EXPECT_EQ(describe(call.wait_for_result()), std::string("ok: ") + type) << path;
    EXPECT_TRUE(call.pieces().empty()) << path;
  }
}

TEST(HttpStream, StatusOutsideTwoHundredsReadsTheWholeBodyAndSendsNoPieces) {
  ScriptedPeer peer(
      {{"HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
            chunk("{\"error\":"),
        false},
       {chunk("\"no\"}") + "0\r\n\r\n", false}});
  net::NetworkRuntime runtime;
  StreamCall call(runtime, peer.url("/"));
  // The error text joins the status and the whole body, read across both chunks.
  EXPECT_EQ(describe(call.wait_for_result()), R"(error: HTTP 401: {"error":"no"})");
  EXPECT_TRUE(call.pieces().empty());
}

TEST(HttpStream, RedirectsAreFollowedAndOnlyTheLastAnswerStreams) {
  HttpServer server;
  server.server.Post("/from", [](const httplib::Request&, httplib::Response& response) {
    response.status = 307;
    response.set_header("Location", "/to");
    response.set_content("moved", "text/plain");
  });
  server.server.Post("/to", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content("got " + request.body, "text/plain; charset=utf-8");
  });
  server.start();
  net::NetworkRuntime runtime;
  // Passes take_at_once true, headers "{}" and body "payload"; the 307 keeps the POST body, so /to
  // echoes it, and the redirect's own "moved" body is never handed on.
  StreamCall call(runtime, server.url("/from"), true, "{}", "payload");
  EXPECT_EQ(describe(call.wait_for_result()), "ok: text/plain; charset=utf-8");
  EXPECT_EQ(call.text(), "got payload");
}

// A break after the head fails the call; what was handed on stays handed on.
TEST(HttpStream, BodyBrokenAfterTheHeadFailsAfterItsPieces) {
  struct Case {
    std::string name;
    std::string answer;
    ScriptedPeer::Ending ending;
  };
  const std::vector<Case> cases = {
      {"chunked body cut", kChunkedHead + chunk("part"), ScriptedPeer::Ending::close},
      {"connection reset", kChunkedHead + chunk("part"), ScriptedPeer::Ending::reset},
      {"length not reached", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart",
       ScriptedPeer::Ending::close},
  };
  for (const auto& c : cases) {
    // The break comes only once the piece is taken, so it cannot overtake it.
    ScriptedPeer peer({{c.answer, false}, {"", true}}, c.ending);
    net::NetworkRuntime runtime;
    StreamCall call(runtime, peer.url("/v1?x"));
    ASSERT_TRUE(call.wait_for_text("part")) << c.name;
    peer.release();
    // The failure text carries the URL with its query string.
    EXPECT_EQ(describe(call.wait_for_result()),
              "error: Request failed: request or response body error for url (" + peer.url("/v1?x") + ")")
        << c.name;
    EXPECT_EQ(call.text(), "part") << c.name;
    // A break after pieces still settles the call exactly once.
    EXPECT_EQ(call.settlements(), 1) << c.name;
  }
}

TEST(HttpStream, FailuresBeforeTheHeadAreTheRelaysTexts) {
  net::NetworkRuntime runtime;
  // A port from closed_port(), so the connection is refused and the failure comes before any head.
  const int port = closed_port();
  const std::string refused = "http://127.0.0.1:" + std::to_string(port) + "/";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {refused, "Request failed: error sending request for url (" + refused + ")"},
      {"localhost:18789", "Disallowed URL scheme 'localhost': only http and https are permitted"},
      {"http://", "Invalid URL: empty host"},
      {"http://0xA9FEA9FE/", "Blocked: cloud metadata endpoints are not allowed"},
      {"http://[::ffff:169.254.169.254]/", "Blocked: cloud metadata endpoints are not allowed"},
  };
  for (const auto& [url, error] : cases) {
    StreamCall call(runtime, url);
    EXPECT_EQ(describe(call.wait_for_result()), "error: " + error) << url;
    EXPECT_TRUE(call.pieces().empty());
  }
  // The header value holds a newline; the expected "builder error" differs from the refused text,
  // so the header is rejected before any connection to the refused port is tried.
  StreamCall bad_header(runtime, refused, true, R"({"X-Bad":"a\nb"})");
  EXPECT_EQ(describe(bad_header.wait_for_result()), "error: Request failed: builder error");
}

// Answers POST /big with the whole body at once, as fast as the caller reads.
struct BigBodyServer : HttpServer {
  // The route captures body by reference, so the body must outlive the server.
  explicit BigBodyServer(const std::string& body) {
    server.Post("/big", [&body](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "text/plain");
    });
    // Starts only after the route is registered, so the first request finds /big.
    start();
  }
};

TEST(HttpStream, ASlowReceiverHoldsTheTransferInsteadOfGatheringTheWholeBody) {
  std::string body(8 * 1024 * 1024, 'x');
  // A letter every 1000 bytes, cycling a to z, makes a lost, doubled or reordered piece change the
  // text.
  for (std::size_t i = 0; i < body.size(); i += 1000) body[i] = static_cast<char>('a' + (i / 1000) % 26);
  BigBodyServer server(body);
  net::NetworkRuntime runtime;
  // The test takes pieces itself, so they pile up between takes.
  StreamCall call(runtime, server.url("/big"), /*take_at_once=*/false);
  std::size_t largest = 0, taken = 0;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  // Takes every 5 ms until the call settles or 60 s pass; largest records the biggest backlog met.
  while (!call.result() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    const std::size_t size = call.take().size();
    largest = std::max(largest, size);
    taken += size;
  }
  // Takes what was still waiting when the result came.
  taken += call.take().size();
  // If the deadline passed without a result, this compares "<no answer>" and fails.
  ASSERT_EQ(describe(call.result().value_or(std::unexpected(std::string("<no answer>")))), "ok: text/plain");
  EXPECT_EQ(taken, body.size());
  EXPECT_EQ(call.text(), body);
  // The transfer stops at the mark; at most one read of libcurl's comes on top.
  EXPECT_LE(largest, net::PieceStream::kHoldMark + CURL_MAX_WRITE_SIZE);
  std::printf("largest piece waiting: %zu bytes\n", largest);
}

TEST(HttpStream, AReceiverThatGoesAwayDropsTheTransfer) {
  ScriptedPeer talking({{kChunkedHead + chunk("first"), false}, {chunk("second") + "0\r\n\r\n", true}});
  // The silent peer holds the connection open after its one step instead of ending it.
  ScriptedPeer silent({{kChunkedHead + chunk("first"), false}}, ScriptedPeer::Ending::hold);
  for (ScriptedPeer* peer : {&talking, &silent}) {
    net::NetworkRuntime runtime;
    StreamCall call(runtime, peer->url("/"));
    ASSERT_TRUE(call.wait_for_text("first"));
    // Abandoning before release means the talking peer's second chunk arrives after the receiver
    // is gone; 300 ms later neither text nor result may have changed.
    call.abandon();
    peer->release();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(call.text(), "first");
    EXPECT_FALSE(call.result()) << "a dropped call settled";
  }
  // Held by a slow receiver, then dropped: the held transfer goes too.
  std::string body(1024 * 1024, 'y');
  BigBodyServer server(body);
  net::NetworkRuntime runtime;
  // The test never takes, so the 1 MiB transfer stays held until it is abandoned.
  StreamCall held(runtime, server.url("/big"), /*take_at_once=*/false);
  std::this_thread::sleep_for(300ms);
  held.abandon();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(held.result());
  // A fresh call on the same runtime must still complete after the held transfer was dropped.
  StreamCall next(runtime, server.url("/big"));
  EXPECT_EQ(describe(next.wait_for_result()), "ok: text/plain") << "the runtime still serves calls";
}

}  // namespace
}  // namespace quelo::commands
