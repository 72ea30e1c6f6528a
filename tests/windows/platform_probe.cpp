// The Win32 parts of the Windows backend, run under Wine: the Credential Manager round trip, the main window
// and its properties, the 8 MiB thread. Prints one "ok"/"not ok" line per check, TAP style, and exits 1 when
// any check fails.
#include <windows.h>
// <wincred.h> needs <windows.h> first.
#include <wincred.h>

#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/big_stack_thread.h"
#include "platform/secret_store.h"
#include "platform/web_window.h"
#include "platform/windows/web_window_webview2.h"

namespace {

using quelo::platform::SecretResult;
using Failure = std::optional<std::string>;

SecretResult wait_for(const std::function<void(quelo::platform::SecretCompletion)>& call) {
  std::promise<SecretResult> promise;
  auto future = promise.get_future();
  call([&promise](SecretResult result) { promise.set_value(std::move(result)); });
  return future.get();
}

Failure credential_round_trip() {
  auto store = quelo::platform::make_system_secret_store();
  const std::string token = "tok-\xC3\xA9\xE6\xBC\xA2-0123456789";  // not only ASCII
  for (const std::string& written : {std::string("first"), token}) {
    auto wrote = wait_for([&](auto done) { store->write_token(written, std::move(done)); });
    if (!wrote) return "write failed: " + wrote.error();
    auto read = wait_for([&](auto done) { store->read_token(std::move(done)); });
    if (!read) return "read failed: " + read.error();
    if (*read != written) return "read back \"" + *read + "\" instead of \"" + written + "\"";
  }
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(L"com.morvelan.quelo/gateway-token", CRED_TYPE_GENERIC, 0, &credential))
    return std::string("no generic credential under the program's name");
  const bool local = credential->Persist == CRED_PERSIST_LOCAL_MACHINE;
  CredFree(credential);
  if (!local) return std::string("the credential roams instead of staying on this computer");
  auto cleared = wait_for([&](auto done) { store->write_token("", std::move(done)); });
  if (!cleared) return "clearing failed: " + cleared.error();
  auto gone = wait_for([&](auto done) { store->read_token(std::move(done)); });
  if (!gone || !gone->empty()) return std::string("the token is still there after clearing");
  auto again = wait_for([&](auto done) { store->write_token("", std::move(done)); });
  if (!again) return "clearing an empty store failed: " + again.error();
  return std::nullopt;
}

Failure big_stack_thread() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  auto ran = quelo::platform::run_on_thread_with_stack(8 * 1024 * 1024,
                                                       [&] { GetCurrentThreadStackLimits(&low, &high); });
  if (!ran) return "the thread did not start: " + ran.error();
  if (high - low < 8u * 1024 * 1024) return "the stack holds " + std::to_string(high - low) + " bytes";
  return std::nullopt;
}

struct WindowFacts {
  int client_width;
  int client_height;
  bool topmost;
  int title_length;
  bool has_icon;
  bool resizable;
  RECT frame;
};

WindowFacts facts_of(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  WindowFacts facts{};
  facts.client_width = client.right - client.left;
  facts.client_height = client.bottom - client.top;
  facts.topmost = (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  facts.title_length = GetWindowTextLengthW(window);
  facts.has_icon = GetClassLongPtrW(window, GCLP_HICON) != 0 && GetClassLongPtrW(window, GCLP_HICONSM) != 0;
  facts.resizable = (GetWindowLongPtrW(window, GWL_STYLE) & WS_THICKFRAME) != 0;
  GetWindowRect(window, &facts.frame);
  return facts;
}

void pump_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

HWND main_window() {
  static HWND window = [] {
    quelo::platform::WebWindowSettings settings;
    settings.title = "";
    settings.width = 360;
    settings.height = 640;
    settings.always_on_top = true;
    settings.prefer_dark_theme = true;
    auto created = quelo::platform::create_main_window(settings);
    return created ? *created : nullptr;
  }();
  pump_messages();
  return window;
}

Failure window_properties() {
  HWND window = main_window();
  if (window == nullptr) return std::string("the window was not created");
  const UINT dpi = GetDpiForWindow(window);
  const WindowFacts facts = facts_of(window);
  const int width = MulDiv(360, static_cast<int>(dpi), 96);
  const int height = MulDiv(640, static_cast<int>(dpi), 96);
  if (facts.client_width != width || facts.client_height != height)
    return "client area " + std::to_string(facts.client_width) + "x" + std::to_string(facts.client_height) +
           " at " + std::to_string(dpi) + " dpi, not " + std::to_string(width) + "x" + std::to_string(height);
  if (!facts.topmost) return std::string("not in the always-on-top band");
  if (facts.title_length != 0) return std::string("the title is not empty");
  if (!facts.has_icon) return std::string("no icon from icon group 32512");
  if (!facts.resizable) return std::string("the frame cannot be resized");
  if (!IsWindowVisible(window)) return std::string("the window is not shown");
  return std::nullopt;
}

Failure always_on_top_toggle() {
  HWND window = main_window();
  if (window == nullptr) return std::string("the window was not created");
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200,
                               nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(other);
  pump_messages();
  const WindowFacts before = facts_of(window);
  const HWND foreground = GetForegroundWindow();
  for (const bool on_top : {false, false, true, true, false, true}) {
    quelo::platform::set_topmost(window, on_top);
    pump_messages();
    const WindowFacts now = facts_of(window);
    if (now.topmost != on_top)
      return std::string("the band did not follow set_topmost(") + (on_top ? "true)" : "false)");
    if (!EqualRect(&now.frame, &before.frame)) return std::string("the window moved or changed size");
    if (GetForegroundWindow() != foreground) return std::string("the window took the focus");
  }
  DestroyWindow(other);
  return std::nullopt;
}

}  // namespace

int main() {
  const struct {
    const char* name;
    Failure (*check)();
  } checks[] = {
      {"the token makes a round trip through the Credential Manager", credential_round_trip},
      {"the context thread has an 8 MiB stack", big_stack_thread},
      {"the window opens at 360 x 640, on top, with an empty title and the program's icon",
       window_properties},
      {"always-on-top goes on and off without moving, resizing or activating the window",
       always_on_top_toggle},
  };
  if (auto ready = quelo::platform::init_ui(); !ready) {
    std::printf("not ok - the window system: %s\n", ready.error().c_str());
    return 1;
  }
  int failed = 0;
  for (const auto& check : checks) {
    const Failure failure = check.check();
    if (failure) ++failed;
    std::printf("%s - %s%s%s\n", failure ? "not ok" : "ok", check.name, failure ? ": " : "",
                failure ? failure->c_str() : "");
  }
  std::fflush(stdout);
  return failed == 0 ? 0 : 1;
}
