// The token as a generic credential of the current user in the Windows Credential Manager.
#include <windows.h>
// <wincred.h> needs <windows.h> first.
#include <wincred.h>

#include <thread>
#include <utility>

#include "platform/secret_store.h"
#include "platform/windows/utf16.h"

namespace quelo::platform {
namespace {

constexpr const wchar_t* kTarget = L"com.morvelan.quelo/gateway-token";
constexpr const wchar_t* kUserName = L"gateway-token";

// The system's reason, never the secret.
std::string reason(DWORD code) { return "Credential Manager: " + system_error_text(code); }

Result read_now() {
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &credential)) {
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return std::string();
    return std::unexpected(reason(code));
  }
  std::string token(reinterpret_cast<const char*>(credential->CredentialBlob),
                    credential->CredentialBlobSize);
  SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
  CredFree(credential);
  return token;
}

Result write_now(std::string token) {
  if (token.empty()) {
    if (!CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND)
      return std::unexpected(reason(GetLastError()));
    return std::string();
  }
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<wchar_t*>(kTarget);
  credential.UserName = const_cast<wchar_t*>(kUserName);
  credential.CredentialBlobSize = static_cast<DWORD>(token.size());
  credential.CredentialBlob = reinterpret_cast<BYTE*>(token.data());
  // Kept on this computer for this user; it does not roam to other computers with the profile.
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  const bool written = CredWriteW(&credential, 0) != FALSE;
  const DWORD code = written ? ERROR_SUCCESS : GetLastError();
  SecureZeroMemory(token.data(), token.size());
  if (!written) return std::unexpected(reason(code));
  return std::string();
}

// Each call runs on a worker of its own, as on the other systems, so the UI thread never waits on the store.
class CredentialManagerStore final : public SecretStore {
 public:
  void read_token(SecretCompletion done) override {
    std::thread([done = std::move(done)] { done(read_now()); }).detach();
  }
  void write_token(std::string token, SecretCompletion done) override {
    std::thread([token = std::move(token), done = std::move(done)]() mutable {
      done(write_now(std::move(token)));
    }).detach();
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() { return std::make_unique<CredentialManagerStore>(); }

}  // namespace quelo::platform
