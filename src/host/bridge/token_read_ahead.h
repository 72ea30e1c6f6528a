// The page asks for the gateway token in the last steps of its start-up, while the user waits for the avatar, and
// the Secret Service answers only after several D-Bus round trips (10-20 ms). The first read is therefore started
// when the host starts, while the web view's processes are still loading, and handed to the page's first request;
// every later request reads the store again, so a token changed meanwhile (in the settings, or outside Quelo) is
// what the page gets.
#pragma once

#include <memory>

#include "platform/secret_store.h"

namespace quelo::host {

class TokenReadAhead final : public platform::SecretStore {
 public:
  // Starts reading `store` at once.
  explicit TokenReadAhead(std::unique_ptr<platform::SecretStore> store);
  void read_token(platform::SecretCompletion done) override;
  // A write before the first request makes the early read stale: that request then reads the store.
  void write_token(std::string token, platform::SecretCompletion done) override;

 private:
  struct EarlyRead;
  std::unique_ptr<platform::SecretStore> store_;
  std::shared_ptr<EarlyRead> early_;
};

}  // namespace quelo::host
