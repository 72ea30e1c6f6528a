/*
 * Attaches the page's bridge. One BridgeHost holds the network runtime, the system secret store,
 * the command registry, the link opener and the dispatcher, and it stays allocated for the life of
 * the process. The bridge script, plus the link interceptor when the link-opener plugin is on, is
 * injected over a channel bound to the page origin. Each incoming message is checked against that
 * origin before it reaches the dispatcher.
 */
#include "host/bridge.h"

#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "host/app_context.h"
#include "host/bridge_dispatch.h"
#include "host/bridge_script.h"
#include "host/command_registry.h"
#include "host/host.h"
#include "host/link_interceptor_script.h"
#include "host/link_opener.h"
#include "host/permissions.h"
#include "platform/bridge_channel.h"
#include "platform/secret_store.h"
#include "platform/shell_opener.h"
#include "platform/web_window.h"

namespace quelo::host {
namespace {

// Everything a bridge call may reach, built once.
struct BridgeHost {
  // The registry and dispatcher take references to network, secrets and opener, which are declared
  // earlier and so built first. The always-on-top hook captures the window by reference, so the
  // window must outlive this host.
  BridgeHost(platform::WebWindow& window, std::string page_origin)
      : origin(std::move(page_origin)),
        registry({network, *secrets}),
        dispatcher(registry, {[&window](bool on_top) { window.set_always_on_top(on_top); }, opener}) {}

  std::string origin;
  commands::NetworkRuntime network;
  std::unique_ptr<platform::SecretStore> secrets = platform::make_system_secret_store();
  CommandRegistry registry;
  LinkOpener opener{platform::open_with_default_handler};
  BridgeDispatcher dispatcher;
};

// False unless plugins is an object whose "link-opener" entry is an object with "open" set to
// true; value() yields false when "open" is absent.
bool link_opener_enabled(const AppContext& context) {
  const auto& plugins = context.plugins;
  if (!plugins.is_object() || !plugins.contains("link-opener")) return false;
  const auto& opener = plugins["link-opener"];
  return opener.is_object() && opener.value("open", false);
}

}  // namespace

void attach_bridge(platform::WebWindow& window, const AppContext& context) {
  if (!context.security.inject_bridge) return;
  // In development the page comes from the dev server, so messages must carry that server's
  // origin; otherwise they must carry the fixed local origin.
  const std::string origin = context.build.dev_server_url ? platform::origin_of(*context.build.dev_server_url)
                                                          : std::string(kLocalOrigin);
  // Lives until the process ends: closing the window ends the process from inside the UI loop.
  auto* host = new BridgeHost(window, origin);

  std::vector<std::string> scripts{std::string(kBridgeScript)};
  if (link_opener_enabled(context)) scripts.emplace_back(kLinkInterceptorScript);

  platform::open_bridge_channel(
      window, origin, scripts,
      [host](const platform::BridgeMessage& message, platform::BridgeResponder respond) {
        // The sender is checked on every call: only the host's own page, shown in the main window, is local.
        const bool local = platform::origin_of(message.document_url) == host->origin &&
                           platform::origin_of(message.view_url) == host->origin;
        // Refused calls get the access-control refusal and never reach the dispatcher.
        if (!local) return respond(std::unexpected(acl_refusal(message.name)));
        // Binary-payload messages get CallArguments::bytes() rather than having arguments_json
        // parsed.
        const CallArguments arguments = message.bytes_payload
                                            ? CallArguments::bytes()
                                            : CallArguments::from_json_text(message.arguments_json);
        // Each accepted call is dispatched as from the main window with a local document, since
        // the check above admits only that case.
        host->dispatcher.dispatch({kMainWindowLabel, DocumentOrigin::local}, message.name, arguments,
                                  std::move(respond));
      });
}

}  // namespace quelo::host
