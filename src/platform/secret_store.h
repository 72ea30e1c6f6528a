// The protected per-user store that keeps the gateway token.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace quelo::platform {

// Called exactly once with the token text, or the store's own account of why it could not be reached, on a
// thread of the store's choosing: callers hop to their own thread.
using SecretCompletion = std::function<void(Result)>;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Succeeds with "" when no token is stored.
  virtual void read_token(SecretCompletion done) = 0;
  // An empty token removes the entry; succeeds with "".
  virtual void write_token(std::string token, SecretCompletion done) = 0;
};

// The desktop's secret service, readable and writable only by the current user.
std::unique_ptr<SecretStore> make_system_secret_store();

}  // namespace quelo::platform
