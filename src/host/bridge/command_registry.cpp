/*
 * Turns the page's JSON arguments into typed values and runs native commands from a fixed table.
 * check_arguments walks a command's Parameter list, and read_argument takes each key from the JSON
 * object. On a bad value it builds the error text in the JSON reader's style. CommandRegistry::run
 * then hands the values, in parameter order, to a small run_* adapter, which unpacks them by
 * position. Each adapter's indices must therefore match the order of its table entry.
 */
#include "host/bridge/command_registry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "host/bridge/token_commands.h"

namespace quelo::host {
namespace {

using nlohmann::json;

// Shortest text that reads back as the same number; whole numbers keep a ".0" so they never read as integers.
std::string shortest_float(double number) {
  // 64 bytes holds the shortest form of any double.
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  std::string text(buffer, end);
  // For example, 3.0 prints as "3" and becomes "3.0", while "1e+20" keeps its 'e'. The 'n' leaves
  // "nan" and "inf" as they are.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// Names the value the way the JSON reader does when it meets an unexpected type.
std::string describe_unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + shortest_float(value.get<double>()) + "`";
    case json::value_t::string:
      // Dumping the string as JSON quotes and escapes it, so ab reads as "ab" with its quotes.
      return "string " + json(value.get<std::string>()).dump();
    case json::value_t::array:
    case json::value_t::binary:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::discarded:
      break;
  }
  return "unknown";
}

std::string_view expectation(ArgumentType type) {
  // optional_string also reports "a string", although it accepts null as well.
  return type == ArgumentType::boolean ? "a boolean" : "a string";
}

std::string wrong_type(std::string_view command, std::string_view key, const json& value, ArgumentType type) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: invalid type: " + describe_unexpected(value) + ", expected " + std::string(expectation(type));
}

std::expected<ArgumentValue, std::string> read_argument(std::string_view command, const Parameter& parameter,
                                                        const CallArguments& arguments) {
  // A bytes payload fails on the first parameter. A command with no parameters, such as get_token,
  // never gets here and so runs anyway.
  if (arguments.bytes_payload)
    return std::unexpected("command " + std::string(command) + " expected a value for key " +
                           std::string(parameter.key) + " but the IPC call used a bytes payload");
  const json* value = nullptr;
  // A value that is not an object, such as an array, has no keys, so every key counts as missing.
  if (arguments.value.is_object()) {
    const auto found = arguments.value.find(parameter.key);
    if (found != arguments.value.end()) value = &*found;
  }
  if (value == nullptr) {
    // A missing optional key yields an empty optional. A missing required key is an error.
    if (parameter.type == ArgumentType::optional_string) return std::optional<std::string>();
    return std::unexpected("command " + std::string(command) + " missing required key " +
                           std::string(parameter.key));
  }
  switch (parameter.type) {
    case ArgumentType::string:
      if (value->is_string()) return value->get<std::string>();
      break;
    case ArgumentType::boolean:
      if (value->is_boolean()) return value->get<bool>();
      break;
    case ArgumentType::optional_string:
      // An explicit null is accepted only for optional_string.
      if (value->is_null()) return std::optional<std::string>();
      if (value->is_string()) return std::optional<std::string>(value->get<std::string>());
      break;
  }
  // For example, {"alwaysOnTop":"yes"} gives: invalid args `alwaysOnTop` for command
  // `window.set_always_on_top`: invalid type: string "yes", expected a boolean.
  return std::unexpected(wrong_type(command, parameter.key, *value, parameter.type));
}

// Moves the text out, so each argument can be taken only once. It throws bad_variant_access if the
// value is not a string, and run catches that.
std::string take_text(ArgumentValue& value) { return std::move(std::get<std::string>(value)); }

void run_chat_with_openclaw(CommandServices& services, std::vector<ArgumentValue> arguments,
                            std::shared_ptr<net::PieceStream>, commands::Completion done) {
  // The indices follow the table entry: openclawUrl, token, message.
  commands::chat_with_openclaw(services.network, take_text(arguments[0]), take_text(arguments[1]),
                               take_text(arguments[2]), std::move(done));
}

void run_http_post(CommandServices& services, std::vector<ArgumentValue> arguments, std::shared_ptr<net::PieceStream>,
                   commands::Completion done) {
  commands::http_post(services.network, take_text(arguments[0]), take_text(arguments[1]),
                      take_text(arguments[2]), std::move(done));
}

void run_http_stream(CommandServices& services, std::vector<ArgumentValue> arguments,
                     std::shared_ptr<net::PieceStream> pieces, commands::Completion done) {
  // This is the only adapter that passes the piece stream on.
  commands::http_stream(services.network, take_text(arguments[0]), take_text(arguments[1]),
                        take_text(arguments[2]), std::move(pieces), std::move(done));
}

void run_gateway_check(CommandServices& services, std::vector<ArgumentValue> arguments,
                       std::shared_ptr<net::PieceStream>, commands::Completion done) {
  commands::gateway_check(services.network, take_text(arguments[0]), take_text(arguments[1]),
                          std::move(done));
}

void run_get_token(CommandServices& services, std::vector<ArgumentValue>, std::shared_ptr<net::PieceStream>,
                   commands::Completion done) {
  get_token(services.secrets, std::move(done));
}

void run_set_token(CommandServices& services, std::vector<ArgumentValue> arguments, std::shared_ptr<net::PieceStream>,
                   commands::Completion done) {
  set_token(services.secrets, take_text(arguments[0]), std::move(done));
}

constexpr auto kText = ArgumentType::string;

}  // namespace

CallArguments CallArguments::from_json_text(std::string_view text) {
  // With exceptions off, bad text comes back as discarded. For example, "{" or empty text becomes
  // {}, so any required key then reports as missing.
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) value = json::object();
  return {std::move(value), false};
}

std::expected<std::vector<ArgumentValue>, std::string> check_arguments(std::string_view command,
                                                                       std::span<const Parameter> parameters,
                                                                       const CallArguments& arguments) {
  std::vector<ArgumentValue> values;
  values.reserve(parameters.size());
  for (const Parameter& parameter : parameters) {
    auto value = read_argument(command, parameter, arguments);
    // Stops at the first failure; later parameters are not read.
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  return values;
}

// find returns the first entry whose name matches, so table order matters only if a name appears
// twice.
CommandRegistry::CommandRegistry(CommandServices services)
    : services_(services),
      table_{
          {"chat_with_openclaw",
           {{"openclawUrl", kText}, {"token", kText}, {"message", kText}},
           run_chat_with_openclaw},
          {"http_post", {{"url", kText}, {"headers", kText}, {"body", kText}}, run_http_post},
          {"http_stream", {{"url", kText}, {"headers", kText}, {"body", kText}}, run_http_stream},
          {"gateway_check", {{"openclawUrl", kText}, {"token", kText}}, run_gateway_check},
          {"get_token", {}, run_get_token},
          {"set_token", {{"token", kText}}, run_set_token},
      } {}

const Command* CommandRegistry::find(std::string_view name) const {
  // A linear scan, by name, over the six entries.
  const auto found = std::ranges::find(table_, name, &Command::name);
  return found == table_.end() ? nullptr : &*found;
}

void CommandRegistry::run(const Command& command, const CallArguments& arguments, commands::Completion done,
                          std::shared_ptr<net::PieceStream> pieces) {
  auto checked = check_arguments(command.name, command.parameters, arguments);
  if (!checked) return done(std::unexpected(std::move(checked.error())));
  // An empty stream stands in so adapters can always pass it on; pieces written to it reach no
  // one.
  if (!pieces) pieces = std::make_shared<net::PieceStream>();
  // A command must never take the host down: anything it throws becomes its error text.
  try {
    // `done` is copied here, not moved, so it can still be called in the catch handlers below.
    // Only throws made during this call are caught; failures on other threads are not.
    command.run(services_, std::move(*checked), std::move(pieces), done);
  } catch (const std::exception& error) {
    done(std::unexpected("Command " + std::string(command.name) + " failed: " + error.what()));
  } catch (...) {
    done(std::unexpected("Command " + std::string(command.name) + " failed"));
  }
}

// Also used for host operations that are granted but not offered.
std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace quelo::host
