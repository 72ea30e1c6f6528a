/*
 * Implements WebView2's environment-options interface as a small COM object that only stores what
 * it is given. Each setter keeps a copy of the value, and each getter hands back a fresh copy.
 * make_environment_options creates the object with new and gives its starting reference to a
 * ComPtr. The form with no arguments fills in the autoplay browser argument, converted to UTF-16.
 */
#include "platform/windows/environment_options_webview2.h"

#include <cstring>
#include <utility>

#include "platform/chromium_family.h"
#include "platform/windows/com_object.h"
#include "platform/windows/utf16.h"

namespace quelo::platform {
namespace {

// A copy the caller frees with CoTaskMemFree, as WebView2's getters hand out their texts.
HRESULT hand_out(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  // The count includes the terminator, which memcpy copies from c_str(). For example, "ab" needs
  // (2 + 1) * 2 = 6 bytes.
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  // *out is already null here, so the caller gets no text to free.
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// A null value is stored as an empty text, and storing never fails.
HRESULT keep(LPCWSTR value, std::wstring& into) {
  into = value ? value : L"";
  return S_OK;
}

class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions> {
 public:
  explicit EnvironmentOptions(std::wstring browser_arguments)
      : browser_arguments_(std::move(browser_arguments)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return hand_out(browser_arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return keep(value, browser_arguments_);
  }
  // An empty language leaves the choice to the system's display language.
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return hand_out(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return keep(value, language_); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return hand_out(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return keep(value, target_version_);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  // The destructor is private, so the object cannot be deleted directly or live on the stack; it
  // is destroyed only by Release when the count reaches zero.
  ~EnvironmentOptions() override = default;

  std::wstring browser_arguments_;
  std::wstring language_;
  // The runtime version the SDK's own options name (taken from the SDK's header at build time).
  std::wstring target_version_ = QUELO_WEBVIEW2_TARGET_VERSION;
  BOOL single_sign_on_ = FALSE;
};

}  // namespace

Microsoft::WRL::ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(
    std::wstring browser_arguments) {
  Microsoft::WRL::ComPtr<ICoreWebView2EnvironmentOptions> options;
  // Attach takes over the object's one starting reference without adding another, so the last
  // Release of the ComPtr frees the object.
  options.Attach(new EnvironmentOptions(std::move(browser_arguments)));
  return options;
}

Microsoft::WRL::ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options() {
  return make_environment_options(utf16_from_utf8(kAutoplayWithoutGesture));
}

}  // namespace quelo::platform
