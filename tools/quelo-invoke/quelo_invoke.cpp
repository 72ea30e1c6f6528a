// quelo-invoke <command> ['<arguments as a JSON object>']
// Runs one command through the bridge's own dispatch (same registry, same argument checks, same texts) and
// prints the success text on stdout (status 0) or the error text on stderr (status 1). A streaming command
// (http_stream) prints the pieces of its answer on stdout as they arrive, before that text.
#include <unistd.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "commands/commands.h"
#include "host/bridge/bridge_dispatch.h"
#include "host/bridge/command_registry.h"
#include "host/bridge/link_opener.h"
#include "platform/secret_store.h"
#include "platform/shell_opener.h"

namespace {

void write_all(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  if (isatty(fileno(stream))) std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quelo;
  if (argc < 2 || argc > 3) {
    std::fputs("usage: quelo-invoke <command> ['<arguments as a JSON object>']\n", stderr);
    return 2;
  }
  net::NetworkRuntime network;
  auto secrets = platform::make_system_secret_store();
  host::CommandRegistry registry({network, *secrets});
  host::LinkOpener opener(platform::open_with_default_handler);
  // A shell is not the main window: host operations are refused here exactly as the grant refuses them.
  host::BridgeDispatcher dispatcher(registry, {[](bool) {}, opener, [] { return false; }});

  std::promise<Result> settled;
  auto result = settled.get_future();
  // Pieces are written on the network thread as soon as they wait, so they come out in order and before the
  // result.
  std::weak_ptr<net::PieceStream> taking_from;
  auto pieces = std::make_shared<net::PieceStream>([&taking_from] {
    if (auto taken = taking_from.lock()) {
      const std::string text = taken->take();
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }
  });
  taking_from = pieces;
  dispatcher.dispatch(
      {"quelo-invoke", host::DocumentOrigin::local}, argv[1],
      host::CallArguments::from_json_text(argc == 3 ? argv[2] : "{}"),
      [&settled](Result outcome) { settled.set_value(std::move(outcome)); }, pieces);
  const Result outcome = result.get();
  if (outcome) {
    write_all(stdout, *outcome);
    return 0;
  }
  write_all(stderr, outcome.error());
  return 1;
}
