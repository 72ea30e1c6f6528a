/*
 * Routes each bridge call to a handler and replies on every path. Dotted names are host
 * operations: they are checked against the grant for the caller's window and origin, then carried
 * out here through HostOperations. Every other name is looked up in the CommandRegistry, which
 * checks the arguments and starts the command.
 */
#include "host/bridge/bridge_dispatch.h"

#include <array>
#include <utility>

namespace quelo::host {
namespace {

// check_arguments returns values in this order, so index 0 holds the boolean.
constexpr std::array<Parameter, 1> kSetAlwaysOnTopParameters = {{{"alwaysOnTop", ArgumentType::boolean}}};
// `with` names a program to open the address with; the default handler is always used, so it is only read.
constexpr std::array<Parameter, 2> kOpenParameters = {
    {{"path", ArgumentType::string}, {"with", ArgumentType::optional_string}}};

}  // namespace

BridgeDispatcher::BridgeDispatcher(CommandRegistry& registry, HostOperations operations)
    : registry_(registry), operations_(std::move(operations)) {}

void BridgeDispatcher::dispatch(const Caller& caller, std::string_view name, const CallArguments& arguments,
                                commands::Completion reply, std::shared_ptr<net::PieceStream> pieces) {
  if (is_host_operation_name(name)) {
    // The grant is checked before the operation is looked up. An ungranted name gets the ACL
    // refusal even if no such operation exists.
    if (!is_granted(name, caller.window_label, caller.origin))
      return reply(std::unexpected(acl_refusal(name)));
    // `reply` is passed by reference because every branch answers before returning.
    return run_host_operation(name, arguments, reply);
  }
  // Only registry commands get `pieces`; host operations ignore it.
  if (const Command* command = registry_.find(name))
    return registry_.run(*command, arguments, std::move(reply), std::move(pieces));
  reply(std::unexpected(command_not_found(name)));
}

void BridgeDispatcher::run_host_operation(std::string_view name, const CallArguments& arguments,
                                          commands::Completion& reply) {
  if (name == kSetAlwaysOnTop) {
    auto checked = check_arguments(name, kSetAlwaysOnTopParameters, arguments);
    if (!checked) return reply(std::unexpected(std::move(checked.error())));
    // A successful check of a boolean parameter always yields the bool alternative, so this get
    // cannot throw.
    operations_.set_always_on_top(std::get<bool>((*checked)[0]));
    return reply(std::string());
  }
  if (name == kAlwaysOnTopAllowed)
    return reply(std::string(operations_.always_on_top_allowed() ? "true" : "false"));
  if (name == kOpenLink) {
    auto checked = check_arguments(name, kOpenParameters, arguments);
    if (!checked) return reply(std::unexpected(std::move(checked.error())));
    auto opened = operations_.link_opener.open(std::get<std::string>((*checked)[0]));
    // The opener's text reaches the page unchanged, whether the address was out of scope or the
    // hand-off failed.
    if (!opened) return reply(std::unexpected(std::move(opened.error())));
    return reply(std::string());
  }
  // Granted but not offered: the host has no such operation.
  reply(std::unexpected(command_not_found(name)));
}

}  // namespace quelo::host
