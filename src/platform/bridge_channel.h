// The message channel between the host's own page and the host.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quelo::platform {

class WebWindow;

// One call from the page, with what the channel knows of its sender. The texts belong to the channel and are
// valid only while the receiver runs: copy what must outlive it.
struct BridgeMessage {
  std::string_view document_url;  // the calling document, as the content process saw it (always a top frame)
  std::string_view view_url;      // what the web view shows as its page when the call arrives
  std::string_view name;
  std::string_view arguments_json;  // the page's argument object as JSON text
  bool bytes_payload = false;       // the page passed raw bytes instead of an object
};

// Settles the page's promise: resolve with the text, or reject with the error text. Texts are carried whole,
// NULs included. Call exactly once, from any thread; the channel hops to the UI thread itself.
using BridgeResponder = std::function<void(Result)>;

// The page's end of a piece stream: the way to the calling page for the pieces of text a call sends before it
// settles (hostBridge.stream). The channel pulls: once told that text waits, it takes everything gathered and
// hands it to the page as one piece, and takes again only when the page has had that piece. So a slow page
// gets fewer, larger pieces, and the source decides how much may gather meanwhile. Every piece taken reaches
// the page before the call settles; none is taken once it has settled or once the page has reloaded,
// navigated or gone.
class PieceStreamToPage {
 public:
  struct Source {
    std::function<std::string()>
        take;                    // on the UI thread: all text gathered since the last take, "" for none
    std::function<void()> stop;  // on the UI thread, once: no more will be taken
  };
  virtual ~PieceStreamToPage() = default;
  // Once, on the UI thread, before the call's responder is called.
  virtual void connect(Source source) = 0;
  // From any thread: text waits at the source.
  virtual void ready() = 0;
};

// Receives each call on the UI thread. `to_page` is set for calls made through hostBridge.stream only.
using BridgeReceiver = std::function<void(const BridgeMessage& message, BridgeResponder respond,
                                          std::shared_ptr<PieceStreamToPage> to_page)>;

// Gives the top frame of every load of `origin` the page scripts, before any of the document's own. Each
// script is a JavaScript function expression that receives the channel's post function:
//   post(name, argumentsJson, isBytesPayload, resolve, reject, onPiece)
// where onPiece, a function or undefined, receives each piece of text of a streaming call. No other document
// gets anything, and the receiver hears only messages from the top frame of `origin`.
// Call once, before the window loads its first page. Fails when the channel's web-process module is missing:
// the page would run without its bridge.
std::expected<void, std::string> open_bridge_channel(WebWindow& window, const std::string& origin,
                                                     const std::vector<std::string>& scripts,
                                                     BridgeReceiver receiver);

}  // namespace quelo::platform
