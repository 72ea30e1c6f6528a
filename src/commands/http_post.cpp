// The relay: one POST to any http or https address, except cloud instance-metadata services.
#include "commands/commands.h"
#include "commands/relay_request.h"
#include "net/network_runtime_impl.h"

namespace quelo::commands {

void http_post(net::NetworkRuntime& runtime, std::string url, std::string headers, std::string body,
               Completion done) {
  auto& impl = runtime_impl(runtime);
  impl.post([&impl, url = std::move(url), headers = std::move(headers), body = std::move(body),
             done = std::move(done), proxies = net::ProxySettings::from_environment()]() mutable {
    // Headers that are not one object of texts are dropped, and the request still goes out.
    auto request = guarded_request(url, net::parse_header_map(headers).value_or(net::HeaderList{}),
                                   std::move(body), std::move(proxies));
    if (!request) return done(std::unexpected(std::move(request.error())));
    impl.send(std::move(*request), [done = std::move(done)](net::HttpOutcome outcome) {
      if (!outcome) return done(std::unexpected(relay_failure_text(outcome.error())));
      if (is_success_status(outcome->status)) return done(std::move(outcome->text));
      done(std::unexpected(status_failure_text(*outcome)));
    });
  });
}

}  // namespace quelo::commands
