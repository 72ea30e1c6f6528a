// The streaming relay: http_post's request, with a 2xx body handed on piece by piece while it arrives.
#include "commands/commands.h"
#include "commands/relay_request.h"
#include "net/network_runtime_impl.h"

namespace quelo::commands {

void http_stream(net::NetworkRuntime& runtime, std::string url, std::string headers, std::string body,
                 std::shared_ptr<net::PieceOutlet> pieces, Completion done) {
  auto& impl = runtime_impl(runtime);
  impl.post([&impl, url = std::move(url), headers = std::move(headers), body = std::move(body),
             pieces = std::move(pieces), done = std::move(done),
             proxies = net::ProxySettings::from_environment()]() mutable {
    auto request = guarded_request(url, net::parse_header_map(headers).value_or(net::HeaderList{}),
                                   std::move(body), std::move(proxies));
    if (!request) return done(std::unexpected(std::move(request.error())));
    request->pieces = pieces;
    impl.send(std::move(*request),
              [done = std::move(done), pieces = std::move(pieces)](net::HttpOutcome outcome) {
                // The receiver went away while the last of the body was already on its way: it hears nothing
                // more.
                if (pieces && pieces->abandoned()) return;
                if (!outcome) return done(std::unexpected(relay_failure_text(outcome.error())));
                if (is_success_status(outcome->status)) return done(std::move(outcome->content_type));
                done(std::unexpected(status_failure_text(*outcome)));
              });
  });
}

}  // namespace quelo::commands
