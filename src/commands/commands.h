// The native commands the page may invoke, as the host's registry calls them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "net/network_runtime.h"
#include "net/piece_stream.h"

namespace quelo::commands {

// Every command finishes with exactly one Result: a success text or an error text. Called exactly once per
// call, on the network thread; the caller hops to its own thread. Calls still in flight when the runtime is
// destroyed are abandoned: their completions are released without being called.
using Completion = std::function<void(Result)>;

// Arguments arrive already checked by the bridge (present, JSON strings), in parameter order.
void http_post(net::NetworkRuntime& runtime, std::string url, std::string headers, std::string body,
               Completion done);
void chat_with_openclaw(net::NetworkRuntime& runtime, std::string openclaw_url, std::string token,
                        std::string message, Completion done);
// http_post's request; a 2xx body goes to `pieces` while it arrives and the call resolves with the
// Content-Type.
void http_stream(net::NetworkRuntime& runtime, std::string url, std::string headers, std::string body,
                 std::shared_ptr<net::PieceStream> pieces, Completion done);
// A GET of "{openclaw_url}/v1/models" within 10 s; resolves with a JSON report of what answered there.
void gateway_check(net::NetworkRuntime& runtime, std::string openclaw_url, std::string token,
                   Completion done);

}  // namespace quelo::commands
