// The relay: one POST to any http or https address, except cloud instance-metadata services.
#include "commands.h"
#include "metadata_guard.h"
#include "network_runtime.h"

namespace quelo::commands {

void http_post(NetworkRuntime& runtime, std::string url, std::string headers, std::string body, Completion done) {
  auto& impl = runtime_impl(runtime);
  impl.post([&impl, url = std::move(url), headers = std::move(headers), body = std::move(body), done = std::move(done),
             proxies = ProxySettings::from_environment()]() mutable {
    auto parsed = parse_url(url);
    if (!parsed) return done(std::unexpected("Invalid URL: " + parsed.error()));
    if (auto refusal = refuse_target(*parsed)) return done(std::unexpected(*refusal));

    // Headers that are not one object of texts are dropped, and the request still goes out.
    HttpRequest request{std::move(*parsed), parse_header_map(headers).value_or(HeaderList{}), std::move(body),
                        /*guard_metadata=*/true, std::move(proxies)};
    impl.send(std::move(request), [done = std::move(done)](HttpOutcome outcome) {
      if (!outcome) {
        const HttpFailure& failure = outcome.error();
        return done(std::unexpected(failure.refused ? failure.text : "Request failed: " + failure.text));
      }
      if (outcome->status >= 200 && outcome->status <= 299) return done(std::move(outcome->text));
      done(std::unexpected("HTTP " + std::to_string(outcome->status) + ": " + outcome->text));
    });
  });
}

}  // namespace quelo::commands
