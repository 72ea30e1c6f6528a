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

#include <filesystem>
#include <thread>

#include "platform/big_stack_thread.h"
#include "platform/secret_store.h"
#include "platform/single_instance.h"
#include "platform/web_window.h"
#include "platform/window_placement.h"
#include "platform/windows/web_window_webview2.h"

namespace {

using quelo::Result;
using Failure = std::optional<std::string>;

// Turns a call that reports through a SecretCompletion into a blocking one: the completion sets
// the promise and get waits for it, so the promise outlives every use the call can make of it. A
// second completion would make set_value throw.
Result wait_for(const std::function<void(quelo::platform::SecretCompletion)>& call) {
  std::promise<Result> promise;
  auto future = promise.get_future();
  call([&promise](Result result) { promise.set_value(std::move(result)); });
  return future.get();
}

Failure credential_round_trip() {
  auto store = quelo::platform::make_system_secret_store();
  const std::string token = "tok-\xC3\xA9\xE6\xBC\xA2-0123456789";  // not only ASCII
  // Writes then reads back two tokens, the second replacing the first, so a read returning a stale
  // value fails.
  for (const std::string& written : {std::string("first"), token}) {
    auto wrote = wait_for([&](auto done) { store->write_token(written, std::move(done)); });
    if (!wrote) return "write failed: " + wrote.error();
    auto read = wait_for([&](auto done) { store->read_token(std::move(done)); });
    if (!read) return "read failed: " + read.error();
    if (*read != written) return "read back \"" + *read + "\" instead of \"" + written + "\"";
  }
  PCREDENTIALW credential = nullptr;
  // Looks the credential up directly in the Credential Manager, as a generic credential under the
  // fixed target name the store is expected to use.
  if (!CredReadW(L"com.morvelan.quelo/gateway-token", CRED_TYPE_GENERIC, 0, &credential))
    return std::string("no generic credential under the program's name");
  const bool local = credential->Persist == CRED_PERSIST_LOCAL_MACHINE;
  // CredFree releases what CredReadW allocated; only the persist flag is kept from it.
  CredFree(credential);
  if (!local) return std::string("the credential roams instead of staying on this computer");
  // Writing an empty token clears it: the read afterwards must succeed and be empty, and clearing
  // again must not fail on an empty store.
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
  // GetCurrentThreadStackLimits reports the stack range of the thread it runs on, so it is called
  // inside the new thread.
  auto ran = quelo::platform::run_on_thread_with_stack(8 * 1024 * 1024,
                                                       [&] { GetCurrentThreadStackLimits(&low, &high); });
  if (!ran) return "the thread did not start: " + ran.error();
  // The range must be at least 8 MiB, 8388608 bytes.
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

// Gathers what the window checks compare: client size, WS_EX_TOPMOST, title length, both large and
// small class icons, a resizable frame and the outer rectangle.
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

// Dispatches every message already queued, without waiting for more, so the window's handlers run
// before its state is read.
void pump_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

HWND main_window() {
  // Created once, on the first call, and shared by the two window checks; a failed creation is
  // kept as nullptr and every later call returns it.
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
  // Pumped on every call so work queued since the previous check is done first.
  pump_messages();
  return window;
}

Failure window_properties() {
  HWND window = main_window();
  if (window == nullptr) return std::string("the window was not created");
  const UINT dpi = GetDpiForWindow(window);
  const WindowFacts facts = facts_of(window);
  // The requested client size scales with the window's DPI: at 144 dpi, 360 by 640 becomes 540 by
  // 960.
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
  // Another window, brought to the foreground, lets the check see whether changing the band takes
  // the focus.
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200,
                               nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(other);
  pump_messages();
  const WindowFacts before = facts_of(window);
  const HWND foreground = GetForegroundWindow();
  // Each state is repeated as well as switched, so setting the band the window already has is
  // checked too.
  for (const bool on_top : {false, false, true, true, false, true}) {
    quelo::platform::set_topmost(window, on_top);
    pump_messages();
    const WindowFacts now = facts_of(window);
    if (now.topmost != on_top)
      return std::string("the band did not follow set_topmost(") + (on_top ? "true)" : "false)");
    // The frame must stay exactly as it was before the first change.
    if (!EqualRect(&now.frame, &before.frame)) return std::string("the window moved or changed size");
    if (GetForegroundWindow() != foreground) return std::string("the window took the focus");
  }
  DestroyWindow(other);
  return std::nullopt;
}

// A profile folder of its own for each check, empty at first.
std::filesystem::path fresh_profile(const char* name) {
  const auto folder = std::filesystem::temp_directory_path() / "quelo-probe" / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// A window without always-on-top whose placement lives in profile; messages are pumped before it
// is returned.
HWND window_with_profile(const std::filesystem::path& profile) {
  quelo::platform::WebWindowSettings settings;
  settings.width = 360;
  settings.height = 640;
  settings.profile_dir = profile;
  auto created = quelo::platform::create_main_window(settings);
  pump_messages();
  return created ? *created : nullptr;
}

std::string place_text(const RECT& r) { return std::to_string(r.left) + "," + std::to_string(r.top); }

Failure window_goes_back_to_its_place() {
  const auto profile = fresh_profile("placement");
  HWND first = window_with_profile(profile);
  if (first == nullptr) return std::string("the window was not created");
  RECT frame;
  GetWindowRect(first, &frame);
  // The user drags the window and lets go.
  SetWindowPos(first, nullptr, 120, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // SendMessageW runs the handler before returning, so the place file must already hold 120,90
  // when read just after.
  SendMessageW(first, WM_EXITSIZEMOVE, 0, 0);
  const auto saved = quelo::platform::read_window_placement(profile / "window-placement");
  if (!saved || saved->frame.x != 120 || saved->frame.y != 90) return std::string("the place was not written at rest");
  DestroyWindow(first);
  // A new window over the same profile must open at the saved place.
  HWND again = window_with_profile(profile);
  if (again == nullptr) return std::string("the second window was not created");
  GetWindowRect(again, &frame);
  DestroyWindow(again);
  if (frame.left != 120 || frame.top != 90) return "the next window opened at " + place_text(frame) + ", not 120,90";
  return std::nullopt;
}

Failure place_off_every_monitor_is_centred() {
  const auto profile = fresh_profile("placement-off");
  // A saved place far off every monitor, so restoring it must be refused.
  if (!quelo::platform::write_window_placement(profile / "window-placement",
                                               {.frame = {30000, 30000, 376, 679}, .monitor = "gone"}))
    return std::string("the place file could not be written");
  HWND window = window_with_profile(profile);
  if (window == nullptr) return std::string("the window was not created");
  RECT frame;
  GetWindowRect(window, &frame);
  DestroyWindow(window);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
  // The expected place is the window's own size centred on the primary monitor's work area;
  // MonitorFromPoint at 0,0 with MONITOR_DEFAULTTOPRIMARY gives the primary monitor.
  const auto expected = quelo::platform::centred_frame(frame.right - frame.left, frame.bottom - frame.top,
                                                       {info.rcWork.left, info.rcWork.top,
                                                        info.rcWork.right - info.rcWork.left,
                                                        info.rcWork.bottom - info.rcWork.top});
  if (frame.left != expected.x || frame.top != expected.y)
    return "opened at " + place_text(frame) + ", not centred at " + std::to_string(expected.x) + "," +
           std::to_string(expected.y);
  return std::nullopt;
}

// Claims the profile on a thread of its own (a mutex is held by a thread, and its holder may claim it again).
quelo::platform::InstanceStart claim_elsewhere(const std::filesystem::path& profile, bool keep) {
  quelo::platform::InstanceStart start;
  // The thread writes start through the reference, and join makes sure it has finished before
  // start is returned.
  std::thread([&] {
    start = quelo::platform::claim_profile(profile);
    // Ending the thread while holding the claim abandons the mutex, as a crashed run does.
    if (keep) (void)start.claim.release();
  }).join();
  return start;
}

Failure one_instance_per_profile() {
  const auto profile = fresh_profile("instance");
  // The first claim, made from this thread, must succeed without seeing another run.
  auto first = quelo::platform::claim_profile(profile);
  if (!first.claim || first.another_runs) return std::string("the first start did not get the profile");
  // While the first claim is held, a claim from another thread must report that another run has
  // the profile.
  if (!claim_elsewhere(profile, false).another_runs) return std::string("a second start did not see the first");
  // Dropping the first claim must free the profile for the next start.
  first.claim.reset();
  if (auto next = claim_elsewhere(profile, false); !next.claim || next.another_runs)
    return std::string("after the first ended, the next start did not get the profile");
  (void)claim_elsewhere(profile, true);
  if (auto after_crash = quelo::platform::claim_profile(profile); !after_crash.claim || after_crash.another_runs)
    return std::string("a claim abandoned by its ended holder blocked the next start");
  return std::nullopt;
}

}  // namespace

int main() {
  // Each check returns nullopt on success or the reason it failed; they run in this order, so
  // window_properties creates the main window that always_on_top_toggle reuses.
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
      {"the window goes back where it was left, written once a move ends", window_goes_back_to_its_place},
      {"a place off every monitor gives a window centred on the primary work area",
       place_off_every_monitor_is_centred},
      {"one start per profile: a second sees the first, an ended or crashed one blocks nothing",
       one_instance_per_profile},
  };
  // The window system is set up once before any check; if that fails, one not ok line is printed
  // and no check runs.
  if (auto ready = quelo::platform::init_ui(); !ready) {
    std::printf("not ok - the window system: %s\n", ready.error().c_str());
    return 1;
  }
  int failed = 0;
  for (const auto& check : checks) {
    const Failure failure = check.check();
    if (failure) ++failed;
    // One line per check: ok - name, or not ok - name: reason.
    std::printf("%s - %s%s%s\n", failure ? "not ok" : "ok", check.name, failure ? ": " : "",
                failure ? failure->c_str() : "");
  }
  // Flushed before returning so every line reaches the output.
  std::fflush(stdout);
  // The exit status is 1 when any check failed.
  return failed == 0 ? 0 : 1;
}
