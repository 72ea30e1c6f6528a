// The bridge as released, driven by the round-trip page: `quelo_bridge_round_trip_host [calls] [runs]`.
// Every change of the document's title is printed on stdout as "title: <text>".
//
// This engine gives a page a clock finer than 1 ms (20 µs) only when the page is cross-origin isolated, and
// it honours the isolating headers (COOP + COEP) on http(s) loads only, not on the host's own scheme. So the
// page comes from a loopback HTTP server here, with the same content policy plus those two headers, and the
// bridge is opened for that origin, as a development build does for its page server. Everything a call passes
// (the channel, the sender checks, the grant, the registry, the argument checks) is the released code.
#include <httplib.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "host/app/app_context.h"
#include "host/app/profile_location.h"
#include "host/bridge/bridge.h"
#include "host/page/asset_server.h"
#include "platform/web_window.h"

namespace quelo::host {
const EmbeddedPage& bridge_round_trip_page();
}

namespace {

using namespace quelo;

void serve_isolated_page(httplib::Server& server, const host::AppContext& context) {
  host::AssetServer assets{.page = *context.page,
                           .configured_policy = context.security.content_security_policy};
  server.Get(".*", [assets](const httplib::Request& request, httplib::Response& response) {
    auto served = assets.serve(request.path);
    if (!served) {
      response.status = 404;
      return;
    }
    if (served->content_security_policy)
      response.set_header("Content-Security-Policy", *served->content_security_policy);
    response.set_header("Cross-Origin-Opener-Policy", "same-origin");
    response.set_header("Cross-Origin-Embedder-Policy", "require-corp");
    response.set_content(served->body, served->mime_type);
  });
}

std::expected<void, std::string> run(const nlohmann::json& bench) {
  auto context = host::build_app_context(host::bridge_round_trip_page());
  if (!context) return std::unexpected(context.error());

  // Lives until the process ends: closing the window ends it from inside the UI loop.
  auto* server = new httplib::Server;
  serve_isolated_page(*server, *context);
  const int port = server->bind_to_any_port("127.0.0.1");
  if (port < 0) return std::unexpected("no loopback port for the page");
  std::thread([server] { server->listen_after_bind(); }).detach();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  context->build.dev_server_url = origin + "/";

  if (auto ready = platform::init_ui(); !ready) return std::unexpected(ready.error());
  auto profile = host::profile_folder(context->identity.identifier);
  if (!profile) return std::unexpected(profile.error());
  auto window = platform::WebWindow::create(
      {.title = "bridge round trip", .icon = std::nullopt, .profile_dir = *profile, .microphone_origin = {}});
  if (!window) return std::unexpected(window.error());

  if (auto attached = host::attach_bridge(**window, *context); !attached)
    return std::unexpected(attached.error());
  (*window)->add_script_before_page("window.bridgeBench = " + bench.dump() + ";");
  (*window)->on_document_title([](const std::string& title) {
    std::printf("title: %s\n", title.c_str());
    std::fflush(stdout);
  });
  (*window)->confine_top_frame_to(origin);
  (*window)->load(origin + "/");
  return platform::run_ui_loop();
}

}  // namespace

int main(int argc, char** argv) {
  nlohmann::json bench = nlohmann::json::object();
  if (argc > 1) bench["calls"] = std::stoi(argv[1]);
  if (argc > 2) bench["runs"] = std::stoi(argv[2]);
  auto ran = run(bench);
  if (!ran) std::fprintf(stderr, "bridge round trip: %s\n", ran.error().c_str());
  return ran ? 0 : 1;
}
