// The options WebView2's runtime is started with: MinGW-w64 has no WRL implements.h, so the SDK's own options
// class cannot be built here and this small COM object stands in for it.
#pragma once

#include <WebView2.h>
#include <wrl/client.h>

#include <string>

namespace quelo::platform {

// The browser arguments every Quelo window needs (media without a gesture), a runtime compatible with the SDK
// Quelo is built with, and no single sign-on with the Windows account.
Microsoft::WRL::ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options();

// The same options with other browser arguments; for the tests of the object itself.
Microsoft::WRL::ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(
    std::wstring browser_arguments);

}  // namespace quelo::platform
