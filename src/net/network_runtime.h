// The one network thread of the process, as its users hold it.
#pragma once

#include <memory>

namespace quelo::net {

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

}  // namespace quelo::net
