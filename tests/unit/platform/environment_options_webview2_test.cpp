// The options WebView2's runtime is started with, read back the way the WebView2 loader reads them.
#include "platform/windows/environment_options_webview2.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/windows/utf16.h"

namespace quelo::platform {
namespace {

std::string read(ICoreWebView2EnvironmentOptions& options,
                 HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*getter)(LPWSTR*)) {
  LPWSTR value = nullptr;
  EXPECT_EQ((options.*getter)(&value), S_OK);
  return take_text(value);
}

TEST(EnvironmentOptions, StartTheRuntimeWithMediaWithoutAGestureAndTheSdksRuntimeVersion) {
  auto options = make_environment_options();
  ASSERT_TRUE(options);
  EXPECT_EQ(read(*options.Get(), &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments),
            "--autoplay-policy=no-user-gesture-required");
  EXPECT_TRUE(std::regex_match(
      read(*options.Get(), &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion),
      std::regex(R"(\d+\.\d+\.\d+\.\d+)")));
  EXPECT_EQ(read(*options.Get(), &ICoreWebView2EnvironmentOptions::get_Language), "");
  BOOL single_sign_on = TRUE;
  EXPECT_EQ(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&single_sign_on), S_OK);
  EXPECT_FALSE(single_sign_on);
}

TEST(EnvironmentOptions, AnswerOnlyTheirOwnInterfacesAndKeepWhatIsPut) {
  auto options = make_environment_options(L"--one");
  void* unknown = nullptr;
  EXPECT_EQ(options->QueryInterface(IID_IUnknown, &unknown), S_OK);
  ASSERT_NE(unknown, nullptr);
  static_cast<IUnknown*>(unknown)->Release();
  void* environment = &unknown;
  EXPECT_EQ(options->QueryInterface(IID_ICoreWebView2Environment, &environment), E_NOINTERFACE);
  EXPECT_EQ(environment, nullptr);
  EXPECT_EQ(options->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(options->put_AdditionalBrowserArguments(L"--two --three"), S_OK);
  EXPECT_EQ(read(*options.Get(), &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments),
            "--two --three");
  EXPECT_EQ(options->get_AdditionalBrowserArguments(nullptr), E_POINTER);
}

}  // namespace
}  // namespace quelo::platform
