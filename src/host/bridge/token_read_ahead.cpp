#include "host/bridge/token_read_ahead.h"

#include <mutex>
#include <optional>
#include <utility>

namespace quelo::host {

// Shared with the store's completion, which may run after the reader is gone.
struct TokenReadAhead::EarlyRead {
  std::mutex mutex;
  bool claimed = false;  // by the first request or by a write
  std::optional<Result> result;
  platform::SecretCompletion waiting;  // the first request, when it came before the result
};

TokenReadAhead::TokenReadAhead(std::unique_ptr<platform::SecretStore> store)
    : store_(std::move(store)), early_(std::make_shared<EarlyRead>()) {
  store_->read_token([early = early_](Result result) {
    platform::SecretCompletion waiting;
    {
      std::lock_guard lock(early->mutex);
      if (!early->waiting) {
        early->result = std::move(result);
        return;
      }
      waiting = std::move(early->waiting);
    }
    waiting(std::move(result));
  });
}

void TokenReadAhead::read_token(platform::SecretCompletion done) {
  std::optional<Result> ready;
  {
    std::unique_lock lock(early_->mutex);
    if (early_->claimed) {
      lock.unlock();
      return store_->read_token(std::move(done));
    }
    early_->claimed = true;
    if (!early_->result) {
      early_->waiting = std::move(done);
      return;
    }
    ready = std::move(early_->result);
  }
  done(std::move(*ready));
}

void TokenReadAhead::write_token(std::string token, platform::SecretCompletion done) {
  {
    std::lock_guard lock(early_->mutex);
    early_->claimed = true;
  }
  store_->write_token(std::move(token), std::move(done));
}

}  // namespace quelo::host
