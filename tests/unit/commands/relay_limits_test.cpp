// The bounds of every command that sends, against real loopback peers: an address that takes no connection, a
// peer that goes silent, and one that sends more than a held body may hold. The time limits are shortened
// through the runtime's limits, which only a test sets; the body cap is the product's own.
#include <gtest/gtest.h>

#include "sending_commands.h"

namespace quelo::commands {
namespace {

using namespace testing_support;
using quelo::testing_support::ScriptedPeer;
using Clock = std::chrono::steady_clock;

// A listening socket whose queue of connections is full and which never takes one, so a new connection is
// never completed: the system drops its SYN and the caller waits.
class ListenerTakingNoConnection {
 public:
  ListenerTakingNoConnection() : listener_(0) {
    namespace peers = quelo::testing_support;
    for (int i = 0; i < 64 && !full_; ++i) {
      const int fd = static_cast<int>(socket(AF_INET, SOCK_STREAM, 0));
      peers::set_nonblocking(fd);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(listener_.port()));
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      pollfd entry = peers::poll_entry(fd, POLLOUT);
      if (peers::poll_sockets(&entry, 1, 300) > 0) {
        queued_.push_back(fd);
      } else {
        full_ = true;
        peers::close_socket(fd);
      }
    }
  }
  ~ListenerTakingNoConnection() {
    for (int fd : queued_) quelo::testing_support::close_socket(fd);
  }
  bool full() const { return full_; }
  std::string url(const std::string& path) const { return listener_.url(path); }

 private:
  quelo::testing_support::LoopbackListener listener_;
  std::vector<int> queued_;
  bool full_ = false;
};

std::string describe_after(Clock::time_point started) {
  return std::to_string(
             std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()) +
         " ms";
}

// describe(), cut short: a body that got through whole would otherwise fill the log.
std::string describe_briefly(const Result& result) {
  const std::string text = describe(result);
  return text.size() <= 200 ? text
                            : text.substr(0, 200) + "... (" + std::to_string(text.size()) + " characters)";
}

class RelayLimit : public ::testing::TestWithParam<SendingCommand> {};

TEST_P(RelayLimit, AnAddressThatTakesNoConnectionFailsAtTheConnectLimit) {
  ListenerTakingNoConnection listener;
  if (!listener.full())
    GTEST_SKIP() << "this system queued every connection; no address here refuses to connect";
  net::NetworkRuntime runtime({.connect = 400ms});
  const auto started = Clock::now();
  const Result result = GetParam().call(runtime, listener.url("/gw"));
  const auto took = Clock::now() - started;
  EXPECT_EQ(describe(result), GetParam().failure(listener.url("/gw"), "no connection within 400 ms"));
  EXPECT_GE(took, 380ms) << describe_after(started);
  EXPECT_LT(took, 5s) << describe_after(started);
}

// The peer takes the request and says nothing, as a gateway does while the agent runs.
TEST_P(RelayLimit, APeerSilentPastTheStallLimitFailsTheCall) {
  RawPeer silent([](const std::string&) { return std::nullopt; });
  net::NetworkRuntime runtime({.stall = 400ms});
  const auto started = Clock::now();
  const Result result = GetParam().call(runtime, silent.url("/gw"));
  const auto took = Clock::now() - started;
  EXPECT_EQ(describe(result), GetParam().failure(silent.url("/gw"), "nothing received for 400 ms"));
  EXPECT_GE(took, 380ms) << describe_after(started);
  EXPECT_LT(took, 5s) << describe_after(started);
}

// Each command's peer answers 200 with a body one byte over the cap (gateway_check's and chat's at their
// paths).
TEST_P(RelayLimit, ABufferedBodyOverTheCapFailsTheCall) {
  const std::size_t cap = net::TransferLimits{}.buffered_body_bytes;
  const std::string body(cap + 1, 'x');
  HttpServer server;
  auto big = [&body](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "application/json");
  };
  server.server.Post(R"(/.*)", big);
  server.server.Get(R"(/.*)", big);
  server.start();
  net::NetworkRuntime runtime;
  const std::string address = server.url("/big");
  // http_stream holds a 2xx body no more than the page's pieces: it has no cap there (see below).
  if (GetParam().name == "http_stream") {
    EXPECT_EQ(describe_briefly(GetParam().call(runtime, address)), "ok: application/json");
    return;
  }
  EXPECT_EQ(describe_briefly(GetParam().call(runtime, address)),
            GetParam().failure(address, "response body over 4 MiB"));
}

INSTANTIATE_TEST_SUITE_P(Commands, RelayLimit, ::testing::ValuesIn(kSendingCommands), command_name);

TEST(RelayBodyCap, HoldsABodyOfExactlyTheCapAndNotOneByteMore) {
  const std::size_t cap = net::TransferLimits{}.buffered_body_bytes;
  HttpServer server;
  server.server.Post(R"(/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(std::string(std::stoul(request.matches[1]), 'y'), "text/plain");
  });
  server.start();
  net::NetworkRuntime runtime;
  const Result whole = post(runtime, server.url("/" + std::to_string(cap)));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), cap);
  const std::string over = server.url("/" + std::to_string(cap + 1));
  EXPECT_EQ(describe_briefly(post(runtime, over)), relay_failure(over, "response body over 4 MiB"));
}

// A stream answered outside 2xx holds its body for the error text, under the same cap.
TEST(RelayBodyCap, AStreamsErrorBodyOverTheCapFailsTheCall) {
  const std::string body(net::TransferLimits{}.buffered_body_bytes + 1, 'e');
  HttpServer server;
  server.server.Post("/v1/chat/completions", [&body](const httplib::Request&, httplib::Response& response) {
    response.status = 500;
    response.set_content(body, "text/plain");
  });
  server.start();
  net::NetworkRuntime runtime;
  const std::string address = server.url("/v1/chat/completions");
  StreamCall call(runtime, address);
  EXPECT_EQ(describe_briefly(call.wait_for_result()), relay_failure(address, "response body over 4 MiB"));
  EXPECT_TRUE(call.pieces().empty());
}

const std::string kChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

std::string chunk(const std::string& bytes) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}

TEST(RelayStall, AStreamThatGoesSilentFailsAfterItsPieces) {
  ScriptedPeer peer({{kChunkedHead + chunk("data: one\n\n"), false}}, ScriptedPeer::Ending::hold);
  net::NetworkRuntime runtime({.stall = 400ms});
  StreamCall call(runtime, peer.url("/v1/chat/completions"));
  ASSERT_TRUE(call.wait_for_text("data: one\n\n")) << call.text();
  EXPECT_EQ(describe(call.wait_for_result()),
            relay_failure(peer.url("/v1/chat/completions"), "nothing received for 400 ms"));
  EXPECT_EQ(call.text(), "data: one\n\n");
  EXPECT_EQ(call.settlements(), 1);
}

// Only silence counts: a reply that keeps coming runs for as long as it takes, three times the stall limit
// here. (The pieces come every 150 ms against a limit of 1 s, so a busy machine does not make a gap.)
TEST(RelayStall, AReplyThatKeepsComingHasNoTimeLimit) {
  constexpr int kPieces = 20;
  std::vector<ScriptedPeer::Step> steps{{kChunkedHead, false}};
  for (int i = 0; i < kPieces; ++i) steps.push_back({chunk("data: " + std::to_string(i) + "\n\n"), true});
  steps.push_back({"0\r\n\r\n", true});
  ScriptedPeer peer(steps);
  net::NetworkRuntime runtime({.stall = 1s});
  const auto started = Clock::now();
  StreamCall call(runtime, peer.url("/"));
  for (int i = 0; i <= kPieces; ++i) {
    std::this_thread::sleep_for(150ms);
    peer.release();
  }
  EXPECT_EQ(describe(call.wait_for_result()), "ok: text/event-stream");
  EXPECT_GE(Clock::now() - started, 3s);
  std::string expected;
  for (int i = 0; i < kPieces; ++i) expected += "data: " + std::to_string(i) + "\n\n";
  EXPECT_EQ(call.text(), expected);
}

// A page busy elsewhere holds the transfer; the peer is not silent, the page is, and that is no stall.
TEST(RelayStall, TimeTheReceiverHoldsTheTransferDoesNotCount) {
  const std::string body(1024 * 1024, 'z');
  HttpServer server;
  server.server.Post("/big", [&body](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "text/plain");
  });
  server.start();
  net::NetworkRuntime runtime({.stall = 1s});
  StreamCall call(runtime, server.url("/big"), /*take_at_once=*/false);
  std::this_thread::sleep_for(3500ms);  // three and a half stall limits without taking a piece
  EXPECT_FALSE(call.result()) << describe(*call.result());
  std::size_t taken = 0;
  const auto deadline = Clock::now() + 30s;
  while (!call.result() && Clock::now() < deadline) {
    taken += call.take().size();
    std::this_thread::sleep_for(5ms);
  }
  taken += call.take().size();
  EXPECT_EQ(describe_briefly(call.wait_for_result()), "ok: text/plain");
  EXPECT_EQ(taken, body.size());
}

}  // namespace
}  // namespace quelo::commands
