// The relay: one POST to any http or https address, except cloud instance-metadata services. http_post
// resolves with the whole body; http_stream hands a 2xx body on piece by piece while it arrives and resolves
// with the Content-Type.
#include "commands/commands.h"
#include "commands/relay_request.h"

namespace quelo::commands {
namespace {

// With a piece receiver, a 2xx body goes there and the call resolves with the Content-Type; without one, the
// call resolves with the body.
void relay(net::NetworkRuntime& runtime, std::string url, std::string headers, std::string body,
           std::shared_ptr<net::PieceStream> pieces, Completion done) {
  runtime.post([&runtime, url = std::move(url), headers = std::move(headers), body = std::move(body),
                pieces = std::move(pieces), done = std::move(done),
                proxies = net::ProxySettings::from_environment()]() mutable {
    // Headers that are not one object of texts are dropped, and the request still goes out.
    auto request = guarded_request(url, net::parse_header_map(headers).value_or(net::HeaderList{}),
                                   std::move(body), std::move(proxies));
    if (!request) return done(std::unexpected(std::move(request.error())));
    request->pieces = pieces;
    runtime.send(std::move(*request),
                 [done = std::move(done), pieces = std::move(pieces)](net::HttpOutcome outcome) {
                   // The receiver went away while the last of the body was already on its way: it hears
                   // nothing more.
                   if (pieces && pieces->abandoned()) return;
                   if (!outcome) return done(std::unexpected(relay_failure_text(outcome.error())));
                   if (!is_success_status(outcome->status))
                     return done(std::unexpected(status_failure_text(*outcome)));
                   done(pieces ? std::move(outcome->content_type) : std::move(outcome->text));
                 });
  });
}

}  // namespace

void http_post(net::NetworkRuntime& runtime, std::string url, std::string headers, std::string body,
               Completion done) {
  relay(runtime, std::move(url), std::move(headers), std::move(body), nullptr, std::move(done));
}

void http_stream(net::NetworkRuntime& runtime, std::string url, std::string headers, std::string body,
                 std::shared_ptr<net::PieceStream> pieces, Completion done) {
  // Without a receiver the pieces are dropped: the caller wants only the Content-Type.
  if (!pieces) pieces = std::make_shared<net::PieceStream>();
  relay(runtime, std::move(url), std::move(headers), std::move(body), std::move(pieces), std::move(done));
}

}  // namespace quelo::commands
