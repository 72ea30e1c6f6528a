// The ordered gates every bridge call passes: who is calling, is it granted, which handler, its arguments.
#pragma once

#include <functional>
#include <string_view>

#include "commands/commands.h"
#include "host/bridge/command_registry.h"
#include "host/bridge/link_opener.h"
#include "host/bridge/permissions.h"

namespace quelo::host {

// The host operations the page can reach once the grant allows them.
struct HostOperations {
  std::function<void(bool on_top)> set_always_on_top;  // called on the main thread
  const LinkOpener& link_opener;
  std::function<bool()> always_on_top_allowed;  // called on the main thread
};

struct Caller {
  std::string_view window_label;
  DocumentOrigin origin;
};

// The names of the host operations the bridge carries out; the page's helpers call these.
inline constexpr std::string_view kSetAlwaysOnTop = "window.set_always_on_top";
inline constexpr std::string_view kOpenLink = "opener.open";
// Answers "true" or "false": whether the desktop lets the window stay on top of others.
inline constexpr std::string_view kAlwaysOnTopAllowed = "window.always_on_top_allowed";

class BridgeDispatcher {
 public:
  BridgeDispatcher(CommandRegistry& registry, HostOperations operations);

  // Settles every call exactly once through reply: at once for refusals and host operations, later (from
  // any thread) for registry commands. A streaming command sends the pieces of its answer to `pieces` first.
  void dispatch(const Caller& caller, std::string_view name, const CallArguments& arguments,
                commands::Completion reply, std::shared_ptr<net::PieceStream> pieces = {});

 private:
  void run_host_operation(std::string_view name, const CallArguments& arguments, commands::Completion& reply);

  CommandRegistry& registry_;
  HostOperations operations_;
};

}  // namespace quelo::host
