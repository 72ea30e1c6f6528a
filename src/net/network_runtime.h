// The one network thread of the process, as its users hold it. libcurl stays behind this header.
#pragma once

#include <functional>
#include <memory>

#include "net/http_client.h"
#include "net/transfer_limits.h"

namespace quelo::net {

// Runs every network call of the process on one thread, so a peer that never answers holds up nothing else.
// Destroying it returns at once, whatever is in flight: calls still running are abandoned and their
// completions released without being called.
class NetworkRuntime {
 public:
  // Every transfer keeps `limits`; the product runs with the defaults, and only tests shorten them.
  explicit NetworkRuntime(TransferLimits limits = {});
  ~NetworkRuntime();
  NetworkRuntime(const NetworkRuntime&) = delete;
  NetworkRuntime& operator=(const NetworkRuntime&) = delete;

  // Runs the job on the network thread; callable from any thread.
  void post(std::function<void()> job);
  // Starts a request; network thread only (from a posted job). `done` is called exactly once, on the network
  // thread, unless the call is abandoned. A request with pieces is bound to its stream while it runs, so the
  // receiver can resume it when held and drop it when gone.
  void send(HttpRequest request, HttpCompletion done);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelo::net
