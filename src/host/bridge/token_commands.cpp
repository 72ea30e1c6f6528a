/*
 * Adapts the secret store's results to the page's completion: a success passes the token, or an
 * empty string, and a failure gets a prefixed error text.
 */
#include "host/bridge/token_commands.h"

#include <utility>

namespace quelo::host {

void get_token(platform::SecretStore& store, commands::Completion done) {
  // `done` moves into the store's callback, which settles it.
  store.read_token([done = std::move(done)](Result result) {
    if (result) return done(std::move(*result));
    done(std::unexpected("Could not read the token: " + result.error()));
  });
}

void set_token(platform::SecretStore& store, std::string token, commands::Completion done) {
  store.write_token(std::move(token), [done = std::move(done)](Result result) {
    if (result) return done(std::string());
    done(std::unexpected("Could not save the token: " + result.error()));
  });
}

}  // namespace quelo::host
