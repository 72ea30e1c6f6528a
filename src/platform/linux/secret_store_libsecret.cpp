// The token in the desktop's Secret Service (libsecret), in the user's default collection.
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <thread>
#include <utility>

namespace quelo::platform {
namespace {

const SecretSchema* token_schema() {
  static const SecretSchema schema = {
      "com.morvelan.quelo",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

constexpr const char* kPurpose = "gateway-token";

// The store's reason, never the secret: libsecret's messages name services and collections only.
std::string reason(GError* error) {
  std::string text = error != nullptr ? error->message : "the Secret Service did not answer";
  g_clear_error(&error);
  return text;
}

Result read_now() {
  GError* error = nullptr;
  gchar* token = secret_password_lookup_sync(token_schema(), nullptr, &error, "purpose", kPurpose, nullptr);
  if (error != nullptr) return std::unexpected(reason(error));
  std::string value = token != nullptr ? token : "";
  secret_password_free(token);
  return value;
}

Result write_now(const std::string& token) {
  GError* error = nullptr;
  if (token.empty()) {
    secret_password_clear_sync(token_schema(), nullptr, &error, "purpose", kPurpose, nullptr);
  } else {
    secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, "Quelo gateway token",
                               token.c_str(), nullptr, &error, "purpose", kPurpose, nullptr);
  }
  if (error != nullptr) return std::unexpected(reason(error));
  return std::string();
}

// D-Bus round trips (and a service being started on demand) take their time: each call runs on a worker of
// its own so the UI thread never waits on them.
class LibsecretStore final : public SecretStore {
 public:
  void read_token(SecretCompletion done) override {
    std::thread([done = std::move(done)] { done(read_now()); }).detach();
  }
  void write_token(std::string token, SecretCompletion done) override {
    std::thread([token = std::move(token), done = std::move(done)] { done(write_now(token)); }).detach();
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() { return std::make_unique<LibsecretStore>(); }

}  // namespace quelo::platform
