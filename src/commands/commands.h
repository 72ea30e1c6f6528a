// The native commands the page may invoke, as the host's registry calls them.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "piece_outlet.h"

namespace quelo::commands {

// Every command finishes with exactly one text: a success text or an error text.
using Result = std::expected<std::string, std::string>;
// Called exactly once per call, on the network thread; the caller hops to its own thread. Calls still in
// flight when the runtime is destroyed are abandoned: their completions are released without being called.
using Completion = std::function<void(Result)>;

// Runs every network call of the process on one thread, so a peer that never answers holds up nothing else.
// Destroying it returns at once, whatever is in flight.
class NetworkRuntime {
 public:
  NetworkRuntime();
  ~NetworkRuntime();
  NetworkRuntime(const NetworkRuntime&) = delete;
  NetworkRuntime& operator=(const NetworkRuntime&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend Impl& runtime_impl(NetworkRuntime&);
};

// Arguments arrive already checked by the bridge (present, JSON strings), in parameter order.
void http_post(NetworkRuntime& runtime, std::string url, std::string headers, std::string body,
               Completion done);
void chat_with_openclaw(NetworkRuntime& runtime, std::string openclaw_url, std::string token,
                        std::string message, Completion done);
// http_post's request; a 2xx body goes to `pieces` while it arrives and the call resolves with the
// Content-Type.
void http_stream(NetworkRuntime& runtime, std::string url, std::string headers, std::string body,
                 std::shared_ptr<PieceOutlet> pieces, Completion done);
// A GET of "{openclaw_url}/v1/models" within 10 s; resolves with a JSON report of what answered there.
void gateway_check(NetworkRuntime& runtime, std::string openclaw_url, std::string token, Completion done);

}  // namespace quelo::commands
