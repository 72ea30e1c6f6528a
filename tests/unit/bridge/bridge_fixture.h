// A dispatcher wired as in the host, with the window and the desktop replaced by recorders.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/bridge/bridge_dispatch.h"
#include "host/bridge/command_registry.h"
#include "host/bridge/link_opener.h"

namespace quelo::host::testing {

// Keeps the token in memory and records every write, so a test sees whether a command ran.
class MemorySecretStore : public platform::SecretStore {
 public:
  void read_token(platform::SecretCompletion done) override {
    ++reads;
    if (unreachable) return done(std::unexpected(std::string("no secret service")));
    done(token);
  }
  void write_token(std::string value, platform::SecretCompletion done) override {
    writes.push_back(value);
    if (unreachable) return done(std::unexpected(std::string("no secret service")));
    token = std::move(value);
    done(std::string());
  }
  std::string token;
  bool unreachable = false;
  int reads = 0;
  std::vector<std::string> writes;
};

// The rejection text of a settled call, or a note saying why there is none.
inline std::string rejection(const std::optional<Result>& settled) {
  if (!settled) return "(not settled)";
  if (*settled) return "(resolved with \"" + **settled + "\")";
  return settled->error();
}

struct BridgeFixture {
  net::NetworkRuntime network;
  MemorySecretStore secrets;
  CommandRegistry registry{{network, secrets}};
  std::vector<bool> always_on_top_requests;
  std::vector<std::string> handed_off;
  LinkOpener opener{[this](const std::string& address) -> std::expected<void, std::string> {
    handed_off.push_back(address);
    return {};
  }};
  bool desktop_allows_on_top = true;
  int on_top_questions = 0;
  BridgeDispatcher dispatcher{registry,
                              {[this](bool on) { always_on_top_requests.push_back(on); }, opener,
                               [this] {
                                 ++on_top_questions;
                                 return desktop_allows_on_top;
                               }}};

  // Dispatches from the main window's own page and returns the settled result (every call here settles
  // at once: the commands that would wait on the network are not reached with valid arguments).
  std::optional<Result> call(std::string_view name, std::string_view json_arguments,
                             Caller caller = {"main", DocumentOrigin::local}) {
    return call_with(name, CallArguments::from_json_text(json_arguments), caller);
  }
  std::optional<Result> call_with(std::string_view name, const CallArguments& arguments,
                                  Caller caller = {"main", DocumentOrigin::local}) {
    std::optional<Result> settled;
    int settlements = 0;
    dispatcher.dispatch(caller, name, arguments, [&](Result result) {
      ++settlements;
      settled = std::move(result);
    });
    if (settlements > 1) settled = std::unexpected(std::string("settled more than once"));
    return settled;
  }
  bool nothing_ran() const {
    return always_on_top_requests.empty() && on_top_questions == 0 && handed_off.empty() &&
           secrets.writes.empty() && secrets.reads == 0;
  }
};

}  // namespace quelo::host::testing
