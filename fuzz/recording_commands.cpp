/*
 * Stands in for the network commands and the runtime so the bridge fuzzer can run them without a
 * network. Each command appends its name and its string arguments to one process-wide list, then
 * calls its completion at once with a fixed success text. The runtime's post and send do nothing,
 * so nothing posted to them ever runs. The fuzzer reads recorded_runs() to learn which command ran
 * and with what.
 */
#include "recording_commands.h"

#include "commands/commands.h"

namespace quelo::fuzz {

std::vector<RecordedRun>& recorded_runs() {
  // A function-local static: it is created on the first call and keeps its entries for the rest of
  // the process.
  static std::vector<RecordedRun> runs;
  return runs;
}

}  // namespace quelo::fuzz

namespace quelo::net {

class NetworkRuntime::Impl {};
// The limits are ignored and Impl is empty, because nothing here ever connects.
NetworkRuntime::NetworkRuntime(TransferLimits) : impl_(std::make_unique<Impl>()) {}
NetworkRuntime::~NetworkRuntime() = default;
// The fuzzed commands never reach the network.
void NetworkRuntime::post(std::function<void()>) {}
void NetworkRuntime::send(HttpRequest, HttpCompletion) {}

}  // namespace quelo::net

namespace quelo::commands {

void http_post(net::NetworkRuntime&, std::string url, std::string headers, std::string body,
               Completion done) {
  fuzz::recorded_runs().push_back({"http_post", {std::move(url), std::move(headers), std::move(body)}});
  // The completion runs synchronously, inside the caller's own call, and not on a network thread.
  done(std::string("posted"));
}

void http_stream(net::NetworkRuntime&, std::string url, std::string headers, std::string body,
                 std::shared_ptr<net::PieceStream> pieces, Completion done) {
  fuzz::recorded_runs().push_back({"http_stream", {std::move(url), std::move(headers), std::move(body)}});
  // pieces is dereferenced without a check, so the caller must pass a receiver; it gets exactly
  // one piece before the completion runs.
  pieces->put("piece");
  done(std::string("streamed"));
}

void gateway_check(net::NetworkRuntime&, std::string openclaw_url, std::string token, Completion done) {
  fuzz::recorded_runs().push_back({"gateway_check", {std::move(openclaw_url), std::move(token)}});
  done(std::string("checked"));
}

void chat_with_openclaw(net::NetworkRuntime&, std::string openclaw_url, std::string token,
                        std::string message, Completion done) {
  fuzz::recorded_runs().push_back(
      {"chat_with_openclaw", {std::move(openclaw_url), std::move(token), std::move(message)}});
  done(std::string("answered"));
}

}  // namespace quelo::commands
