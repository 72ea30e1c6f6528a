// Every command that sends, called the same way, for tables that hold of all of them: each takes an address
// (the gateway commands their base address, to which they add their path) and words a failure of the
// transfer in its own way.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "stream_call.h"

namespace quelo::commands::testing_support {

struct SendingCommand {
  std::string name;
  std::function<Result(net::NetworkRuntime&, const std::string& address)> call;
  // What the call settles with (as describe() gives it) when the transfer to `address` fails with
  // `description` ("nothing received for 1 s", say).
  std::function<std::string(const std::string& address, const std::string& description)> failure;
};
inline void PrintTo(const SendingCommand& c, std::ostream* out) { *out << c.name; }

inline std::string relay_failure(const std::string& address, const std::string& description) {
  return "error: Request failed: " + description + " for url (" + address + ")";
}

inline const SendingCommand kSendingCommands[] = {
    {"http_post",
     [](net::NetworkRuntime& runtime, const std::string& address) { return post(runtime, address); },
     relay_failure},
    {"http_stream",
     [](net::NetworkRuntime& runtime, const std::string& address) {
       return StreamCall(runtime, address).wait_for_result();
     },
     relay_failure},
    {"chat_with_openclaw",
     [](net::NetworkRuntime& runtime, const std::string& address) {
       return chat(runtime, address, "t", "hi");
     },
     [](const std::string& address, const std::string& description) {
       return "error: Failed to reach OpenClaw: " + description + " for url (" + address +
              "/v1/chat/completions)";
     }},
    {"gateway_check",
     [](net::NetworkRuntime& runtime, const std::string& address) {
       return await_call([&](Completion done) { gateway_check(runtime, address, "t", std::move(done)); });
     },
     // The check reports what it met instead of failing.
     [](const std::string& address, const std::string& description) {
       return R"(ok: {"kind":"unreachable","error":"Request failed: )" + description + " for url (" +
              address + "/v1/models)\"}";
     }},
};

inline std::string command_name(const ::testing::TestParamInfo<SendingCommand>& info) {
  return info.param.name;
}

}  // namespace quelo::commands::testing_support
