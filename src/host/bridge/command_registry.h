// The native commands the page may invoke, and the argument checks every call passes first.
#pragma once

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/commands.h"
#include "platform/secret_store.h"

namespace quelo::host {

// What a call carried: a JSON value (normally an object) or, when the page passed raw bytes, nothing usable.
struct CallArguments {
  nlohmann::json value = nlohmann::json::object();
  bool bytes_payload = false;

  // Reads the JSON text the page sent; text that is not JSON counts as no arguments at all.
  static CallArguments from_json_text(std::string_view text);
  static CallArguments bytes() { return {nlohmann::json(), true}; }
};

enum class ArgumentType { string, boolean, optional_string };

struct Parameter {
  std::string_view key;  // the camelCase key the page uses
  ArgumentType type;
};

using ArgumentValue = std::variant<std::string, bool, std::optional<std::string>>;

// Checks the arguments in parameter order; the first failing one decides the error text.
// Keys the command does not know are ignored.
std::expected<std::vector<ArgumentValue>, std::string> check_arguments(std::string_view command,
                                                                       std::span<const Parameter> parameters,
                                                                       const CallArguments& arguments);

// What the commands work with; owned by the host and outliving every call.
struct CommandServices {
  net::NetworkRuntime& network;
  platform::SecretStore& secrets;
};

struct Command {
  std::string_view name;
  std::vector<Parameter> parameters;
  // Receives the checked arguments in parameter order, and where a streaming command sends the pieces of its
  // answer (the others ignore it); calls done exactly once, on any thread.
  void (*run)(CommandServices& services, std::vector<ArgumentValue> arguments,
              std::shared_ptr<net::PieceStream> pieces, commands::Completion done);
};

// The fixed table of commands, built once at start-up.
class CommandRegistry {
 public:
  explicit CommandRegistry(CommandServices services);

  const Command* find(std::string_view name) const;

  // Checks the arguments and starts the command. A failed check completes at once with its text and runs
  // nothing of the command. Without pieces, a streaming command's pieces are dropped.
  void run(const Command& command, const CallArguments& arguments, commands::Completion done,
           std::shared_ptr<net::PieceStream> pieces = {});

  std::span<const Command> commands() const { return table_; }

 private:
  CommandServices services_;
  std::vector<Command> table_;
};

std::string command_not_found(std::string_view name);

}  // namespace quelo::host
