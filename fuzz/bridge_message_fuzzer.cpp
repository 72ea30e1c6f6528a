// The bridge's message decoding and argument checks over arbitrary bytes: every call settles exactly once,
// nothing throws past the bridge, and a handler runs only when the caller is let in and every argument has the
// right type, with exactly the values the page sent. The commands and host operations are recorders here.
#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "host/bridge/bridge_dispatch.h"
#include "host/bridge/command_registry.h"
#include "host/bridge/link_opener.h"
#include "recording_commands.h"

using quelo::fuzz::check;
using nlohmann::json;

namespace {

// What a caller must send to each name the bridge offers, written out again here as the oracle.
enum class Kind { text, flag, optional_text };
// One oracle entry. `host_operation` marks names that, by the `let_in` rule below, only the main
// window showing a local document may call.
struct Expected {
  std::string_view name;
  std::vector<std::pair<std::string_view, Kind>> parameters;
  bool host_operation;
};

// The order is part of the input format: the pick byte indexes this table first, then
// `kOtherNames`.
const std::vector<Expected>& offered() {
  static const std::vector<Expected> table = {
      {"chat_with_openclaw", {{"openclawUrl", Kind::text}, {"token", Kind::text}, {"message", Kind::text}}, false},
      {"http_post", {{"url", Kind::text}, {"headers", Kind::text}, {"body", Kind::text}}, false},
      {"http_stream", {{"url", Kind::text}, {"headers", Kind::text}, {"body", Kind::text}}, false},
      {"gateway_check", {{"openclawUrl", Kind::text}, {"token", Kind::text}}, false},
      {"get_token", {}, false},
      {"set_token", {{"token", Kind::text}}, false},
      {"window.set_always_on_top", {{"alwaysOnTop", Kind::flag}}, true},
      {"opener.open", {{"path", Kind::text}, {"with", Kind::optional_text}}, true},
      {"window.always_on_top_allowed", {}, true},
  };
  return table;
}

// Names a page might try besides the offered ones: granted but not offered, outside the grant, look-alikes.
constexpr std::array<std::string_view, 8> kOtherNames = {"window.title",    "window.close",          "opener.execute",
                                                         "Get_Token",        "http_post ",            "",
                                                         "opener.open.x",    "window.set_always_on_top\n"};

// True when every declared parameter is present with its kind. Extra keys are ignored. A bytes
// payload fails any name with a parameter, while a name with none passes whatever was sent, even
// JSON that is no object. An optional text passes when missing, null or a string.
bool arguments_pass(const Expected& expected, const quelo::host::CallArguments& arguments) {
  for (const auto& [key, kind] : expected.parameters) {
    if (arguments.bytes_payload) return false;
    const json* value = nullptr;
    // `contains` is checked first, so `at` never throws here.
    if (arguments.value.is_object() && arguments.value.contains(key)) value = &arguments.value.at(std::string(key));
    if (kind == Kind::optional_text && (value == nullptr || value->is_null() || value->is_string())) continue;
    if (value == nullptr) return false;
    if (kind == Kind::text && !value->is_string()) return false;
    if (kind == Kind::flag && !value->is_boolean()) return false;
    if (kind == Kind::optional_text && !value->is_string()) return false;
  }
  return true;
}

// Completes at once: a read always yields "stored" and a write an empty string. The counts let
// `runs()` see that a token handler ran.
class RecordingSecrets : public quelo::platform::SecretStore {
 public:
  void read_token(quelo::platform::SecretCompletion done) override {
    ++reads;
    done(std::string("stored"));
  }
  void write_token(std::string token, quelo::platform::SecretCompletion done) override {
    writes.push_back(std::move(token));
    done(std::string());
  }
  int reads = 0;
  std::vector<std::string> writes;
};

// Members are built in declaration order, so the registry gets the runtime and store above it, and
// the dispatcher gets the registry and opener built before it.
struct Recorders {
  quelo::net::NetworkRuntime network;
  RecordingSecrets secrets;
  quelo::host::CommandRegistry registry{{network, secrets}};
  std::vector<bool> on_top;
  std::vector<std::string> opened;
  // The opener's hook records the address and always succeeds. So an `opener.open` that records
  // nothing was stopped before this hook.
  quelo::host::LinkOpener opener{[this](const std::string& address) -> std::expected<void, std::string> {
    opened.push_back(address);
    return {};
  }};
  int on_top_questions = 0;
  quelo::host::BridgeDispatcher dispatcher{registry,
                                           {[this](bool on) { on_top.push_back(on); }, opener,
                                            [this] {
                                              ++on_top_questions;
                                              return true;
                                            }}};

  // Each handler adds at least one to some recorder, so 0 means nothing ran and more than 1 means
  // more than one handler ran.
  std::size_t runs() const {
    return on_top.size() + static_cast<std::size_t>(on_top_questions) + opened.size() +
           static_cast<std::size_t>(secrets.reads) + secrets.writes.size() + quelo::fuzz::recorded_runs().size();
  }
  // Recorders is static across inputs, so every record is emptied before each one.
  void clear() {
    on_top.clear();
    on_top_questions = 0;
    opened.clear();
    secrets.reads = 0;
    secrets.writes.clear();
    quelo::fuzz::recorded_runs().clear();
  }
};

// Used only after `arguments_pass` proved the key holds a string, so neither `at` nor `get`
// throws.
std::string text_of(const quelo::host::CallArguments& arguments, std::string_view key) {
  return arguments.value.at(std::string(key)).get<std::string>();
}

// The recorders hold what the page sent, value for value.
void check_what_ran(const Expected& expected, const quelo::host::CallArguments& arguments, const Recorders& r) {
  const auto& runs = quelo::fuzz::recorded_runs();
  if (expected.name == "window.set_always_on_top") {
    check(r.on_top.size() == 1 && r.on_top[0] == arguments.value.at("alwaysOnTop").get<bool>(),
          "the window gets the flag that was sent");
  } else if (expected.name == "window.always_on_top_allowed") {
    check(r.on_top.empty() && r.on_top_questions == 1, "the desktop is asked once and the window left as it is");
  } else if (expected.name == "opener.open") {
    check(r.opened.size() == 1 && r.opened[0] == text_of(arguments, "path"), "the opener gets the path sent");
  } else if (expected.name == "set_token") {
    check(r.secrets.writes.size() == 1 && r.secrets.writes[0] == text_of(arguments, "token"),
          "the store gets the token sent");
  } else if (expected.name == "get_token") {
    check(r.secrets.reads == 1, "get_token reads the store once");
  } else {
    // Commands record their arguments by position, compared here with the values under the
    // parameter names in table order.
    check(runs.size() == 1 && runs[0].command == expected.name, "the named command runs", expected.name);
    for (std::size_t i = 0; i < expected.parameters.size(); ++i)
      check(runs[0].arguments[i] == text_of(arguments, expected.parameters[i].first),
            "a command gets its arguments in parameter order", expected.parameters[i].first);
  }
}

}  // namespace

// Byte 0 holds flags: bit 0x01 asks for a bytes payload, bits 1–2 pick the caller, and bit 0x08
// reads the name from the input. The remaining bytes carry the name and then the JSON text. Inputs
// under two bytes are skipped, so `rest[0]` exists.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Recorders recorders;
  if (size < 2) return 0;
  recorders.clear();
  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  // The name: one the bridge offers or tries, picked by a byte, or bytes of the input up to a line break.
  std::string name;
  if ((flags & 0x08) == 0) {
    // 9 offered names plus 8 others make 17 slots. Byte 20 gives 20 % 17 = 3, which is
    // `gateway_check`; byte 12 gives other slot 3, which is `Get_Token`.
    const std::size_t pick = static_cast<std::uint8_t>(rest[0]) % (offered().size() + kOtherNames.size());
    name = pick < offered().size() ? offered()[pick].name : kOtherNames[pick - offered().size()];
    rest.remove_prefix(1);
  } else {
    const std::size_t cut = rest.find('\n');
    name = rest.substr(0, cut);
    // Without a line break, the whole rest is the name and the JSON text is empty.
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  const bool bytes_payload = (flags & 0x01) != 0;
  // Only the first caller, main with a local document, meets the host-operation rule; the others
  // differ in origin, label or an empty label.
  static constexpr std::array<quelo::host::Caller, 4> kCallers = {
      quelo::host::Caller{"main", quelo::host::DocumentOrigin::local},
      quelo::host::Caller{"main", quelo::host::DocumentOrigin::remote},
      quelo::host::Caller{"settings", quelo::host::DocumentOrigin::local},
      quelo::host::Caller{"", quelo::host::DocumentOrigin::local}};
  // For example, flags 0x05 gives (5 >> 1) & 3 = 2, the settings window.
  const quelo::host::Caller& caller = kCallers[(flags >> 1) & 0x03];

  // A count rather than a flag, so settling twice is caught as well as never settling.
  int settlements = 0;
  std::optional<quelo::Result> settled;
  quelo::host::CallArguments arguments;
  // Parsing sits inside the try too, so a throw from `from_json_text` also counts as escaping the
  // bridge.
  try {
    arguments = bytes_payload ? quelo::host::CallArguments::bytes() : quelo::host::CallArguments::from_json_text(rest);
    recorders.dispatcher.dispatch(caller, name, arguments, [&](quelo::Result result) {
      ++settlements;
      settled = std::move(result);
    });
  } catch (const std::exception& error) {
    quelo::fuzz::broken("nothing throws past the bridge", error.what());
  } catch (...) {
    quelo::fuzz::broken("nothing throws past the bridge");
  }
  check(settlements == 1, "every call settles exactly once", name);
  check(recorders.runs() <= 1, "one call runs at most one handler", name);

  const Expected* expected = nullptr;
  for (const Expected& candidate : offered())
    if (candidate.name == name) expected = &candidate;
  // Non-host commands are let in for any caller; host operations only for main with a local
  // document.
  const bool let_in = expected != nullptr && (!expected->host_operation || (caller.window_label == "main" &&
                                                                            caller.origin == quelo::host::DocumentOrigin::local));
  const bool ran = recorders.runs() == 1;
  if (!let_in || !arguments_pass(*expected, arguments)) {
    check(!ran, "no handler runs for a caller it refuses or for arguments that fail", name);
    check(!settled->has_value(), "a refused call is rejected", name);
    // An offered dotted name refused for its caller must name the ACL in its error.
    if (name.find('.') != std::string::npos && !let_in && expected != nullptr)
      check(settled->error() == "Command " + name + " not allowed by ACL", "a refused operation names the ACL");
    return 0;
  }
  // Good arguments may still be stopped before the opener's hook; such a call must reject.
  if (expected->name == "opener.open" && !ran) {
    check(!settled->has_value(), "an address outside the scope is rejected");
    return 0;
  }
  check(ran, "a let-in call with good arguments runs its handler", name);
  check(settled->has_value(), "a call that ran resolves", name);
  check_what_ran(*expected, arguments, recorders);
  return 0;
}
