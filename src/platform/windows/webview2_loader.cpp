/*
 * Loads WebView2Loader.dll, takes the two entry points the program calls from it, and checks that
 * a WebView2 runtime is installed before any window is made. The returned WebView2Loader holds
 * plain function pointers into the module, and nothing here frees the module, so those pointers
 * stay usable for as long as the process runs.
 */
#include "platform/windows/webview2_loader.h"

#include <windows.h>

#include "platform/windows/utf16.h"

namespace quelo::platform {

std::expected<WebView2Loader, std::string> load_webview2() {
  // Only from the program's own folder or the system's, never from the current folder or PATH.
  HMODULE module = LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                                  LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    return std::unexpected("WebView2Loader.dll could not be loaded from the program's folder: " +
                           system_error_text(GetLastError()));
  }
  WebView2Loader loader;
  // Each GetProcAddress result goes through void* and is cast to the exact function type declared
  // in WebView2.h.
  loader.create_environment = reinterpret_cast<decltype(loader.create_environment)>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.runtime_version = reinterpret_cast<decltype(loader.runtime_version)>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (loader.create_environment == nullptr || loader.runtime_version == nullptr)
    return std::unexpected("WebView2Loader.dll lacks the functions this program calls");

  LPWSTR version = nullptr;
  // A null browser folder asks about the installed runtime. A failed call, a null version and an
  // empty version string all count as no runtime.
  const HRESULT found = loader.runtime_version(nullptr, &version);
  const bool installed = SUCCEEDED(found) && version != nullptr && version[0] != L'\0';
  // The version text is freed whenever it was set, whether or not a runtime was found.
  if (version != nullptr) CoTaskMemFree(version);
  if (!installed) {
    return std::unexpected(
        "WebView2 runtime not installed: Quelo shows its window with the Microsoft Edge WebView2 Runtime; "
        "install it and start Quelo again");
  }
  return loader;
}

}  // namespace quelo::platform
