// The command tests' peers on 127.0.0.1 and helpers to call a command and wait for its one result.
#pragma once

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "../../support/loopback_peers.h"
#include "commands/commands.h"

namespace quelo::commands::testing_support {

using namespace std::chrono_literals;
using quelo::testing_support::closed_port;
using quelo::testing_support::HttpServer;
using quelo::testing_support::RawPeer;

// The result of one call, waited for on the test's thread; "<no answer>" when it did not settle in time.
template <typename Start>
Result await_call(Start start, std::chrono::milliseconds limit = 10s) {
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  start([promise](Result result) { promise->set_value(std::move(result)); });
  if (future.wait_for(limit) != std::future_status::ready) return std::unexpected(std::string("<no answer>"));
  return future.get();
}

inline Result post(net::NetworkRuntime& runtime, const std::string& url, const std::string& headers = "{}",
                   const std::string& body = "") {
  return await_call([&](Completion done) { http_post(runtime, url, headers, body, std::move(done)); });
}

inline Result chat(net::NetworkRuntime& runtime, const std::string& base, const std::string& token,
                   const std::string& message) {
  return await_call(
      [&](Completion done) { chat_with_openclaw(runtime, base, token, message, std::move(done)); });
}

inline std::string describe(const Result& result) {
  return result ? "ok: " + *result : "error: " + result.error();
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    quelo::testing_support::set_environment(name_.c_str(), value.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      quelo::testing_support::set_environment(name_.c_str(), old_->c_str());
    else
      quelo::testing_support::unset_environment(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quelo::commands::testing_support
