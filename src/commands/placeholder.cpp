// Stands in until the network commands land: every call fails at once.
#include "commands.h"

namespace quelo::commands {

struct NetworkRuntime::Impl {};
NetworkRuntime::NetworkRuntime() : impl_(std::make_unique<Impl>()) {}
NetworkRuntime::~NetworkRuntime() = default;

void http_post(NetworkRuntime&, std::string, std::string, std::string, Completion done) {
  done(std::unexpected(std::string("Request failed: not available")));
}
void chat_with_openclaw(NetworkRuntime&, std::string, std::string, std::string, Completion done) {
  done(std::unexpected(std::string("Failed to reach OpenClaw: not available")));
}

}  // namespace quelo::commands
