#include "host/bridge/bridge.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.h"
#include "host/app/app_context.h"
#include "host/app/host.h"
#include "host/bridge/bridge_dispatch.h"
#include "host/bridge/bridge_script.h"
#include "host/bridge/command_registry.h"
#include "host/bridge/link_interceptor_script.h"
#include "host/bridge/link_opener.h"
#include "host/bridge/permissions.h"
#include "host/bridge/token_read_ahead.h"
#include "platform/bridge_channel.h"
#include "platform/origin.h"
#include "platform/secret_store.h"
#include "platform/shell_opener.h"
#include "platform/web_window.h"

namespace quelo::host {
namespace {

// Whether an address belongs to the host's origin. Calls keep naming the same address, so the verdict on the
// last one is kept and an address is parsed only when it differs from that one.
class OriginCheck {
 public:
  explicit OriginCheck(std::string origin)
      : origin_(std::move(origin)), last_verdict_(platform::origin_of(last_url_) == origin_) {}

  bool is_local(std::string_view url) {
    if (url != last_url_) {
      last_url_.assign(url);
      last_verdict_ = platform::origin_of(url) == origin_;
    }
    return last_verdict_;
  }

 private:
  std::string origin_;
  std::string last_url_;
  bool last_verdict_;
};

// Everything a bridge call may reach, built once.
struct BridgeHost {
  BridgeHost(platform::WebWindow& window, const std::string& page_origin)
      : document_origin(page_origin),
        view_origin(page_origin),
        registry({network, *secrets}),
        dispatcher(registry, {[&window](bool on_top) { window.set_always_on_top(on_top); }, opener,
                              [&window] { return window.allows_always_on_top(); }}) {}

  // One each for the calling document and the shown page, so neither evicts the other's verdict.
  OriginCheck document_origin;
  OriginCheck view_origin;
  net::NetworkRuntime network;
  std::unique_ptr<platform::SecretStore> secrets =
      std::make_unique<TokenReadAhead>(platform::make_system_secret_store());
  CommandRegistry registry;
  LinkOpener opener{platform::open_with_default_handler};
  BridgeDispatcher dispatcher;
};

// Pieces of a streaming call gather in a piece stream that the channel drains whenever the page is ready for
// more. The stream only knows the page's end weakly, so neither keeps the other alive.
std::shared_ptr<net::PieceStream> pieces_for(const std::shared_ptr<platform::PieceStreamToPage>& to_page) {
  auto pieces = std::make_shared<net::PieceStream>([weak = std::weak_ptr(to_page)] {
    if (auto waiting_for = weak.lock()) waiting_for->ready();
  });
  to_page->connect({[pieces] { return pieces->take(); }, [pieces] { pieces->abandon(); }});
  return pieces;
}

bool link_opener_enabled(const AppContext& context) {
  const auto& plugins = context.plugins;
  if (!plugins.is_object() || !plugins.contains("link-opener")) return false;
  const auto& opener = plugins["link-opener"];
  return opener.is_object() && opener.value("open", false);
}

}  // namespace

std::expected<void, std::string> attach_bridge(platform::WebWindow& window, const AppContext& context) {
  if (!context.security.inject_bridge) return {};
  const std::string origin = context.build.dev_server_url ? platform::origin_of(*context.build.dev_server_url)
                                                          : platform::local_origin(kLocalScheme);
  // Lives until the process ends: closing the window ends the process from inside the UI loop.
  auto* host = new BridgeHost(window, origin);

  std::vector<std::string> scripts{std::string(kBridgeScript)};
  if (link_opener_enabled(context)) scripts.emplace_back(kLinkInterceptorScript);

  return platform::open_bridge_channel(
      window, origin, scripts,
      [host](const platform::BridgeMessage& message, platform::BridgeResponder respond,
             std::shared_ptr<platform::PieceStreamToPage> to_page) {
        // The sender is checked on every call: only the host's own page, shown in the main window, is local.
        const bool local = host->document_origin.is_local(message.document_url) &&
                           host->view_origin.is_local(message.view_url);
        if (!local) return respond(std::unexpected(acl_refusal(message.name)));
        const CallArguments arguments = message.bytes_payload
                                            ? CallArguments::bytes()
                                            : CallArguments::from_json_text(message.arguments_json);
        host->dispatcher.dispatch({kMainWindowLabel, DocumentOrigin::local}, message.name, arguments,
                                  std::move(respond), to_page ? pieces_for(to_page) : nullptr);
      });
}

}  // namespace quelo::host
