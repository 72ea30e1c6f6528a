// The claim is a named mutex per profile (the system releases it when its process ends, however it ends); the
// running window's handle is published beside it in a named shared block, so that a later start can bring that
// window to the front: it may, as the process the user has just started holds the foreground.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwctype>
#include <string>
#include <thread>

#include "platform/single_instance.h"
#include "platform/windows/web_window_webview2.h"

namespace quelo::platform {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);

// Object names hold no backslashes and are limited in length, so the profile is named by a hash of its path
// (letter case folded, as the file system folds it). "Local\\": one user session.
std::wstring object_name(const std::filesystem::path& profile, const wchar_t* what) {
  std::uint64_t hash = 14695981039346656037ull;
  for (wchar_t c : profile.lexically_normal().wstring()) {
    hash ^= static_cast<std::uint64_t>(std::towlower(static_cast<wint_t>(c)));
    hash *= 1099511628211ull;
  }
  wchar_t hex[17];
  std::swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(hash));
  return std::wstring(L"Local\\Quelo-") + what + L"-" + hex;
}

HWND published_window(const std::wstring& name) {
  HANDLE block = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  if (block == nullptr) return nullptr;
  HWND window = nullptr;
  if (const void* view = MapViewOfFile(block, FILE_MAP_READ, 0, 0, sizeof(std::uint64_t))) {
    window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(*static_cast<const volatile std::uint64_t*>(view)));
    UnmapViewOfFile(view);
  }
  CloseHandle(block);
  return window != nullptr && IsWindow(window) ? window : nullptr;
}

bool show_running_window(const std::wstring& block_name) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (HWND window = published_window(block_name)) {
      if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
      ShowWindow(window, SW_SHOW);
      SetForegroundWindow(window);
      return true;
    }
    // The running start holds the profile but has no window yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

struct InstanceClaim::Impl {
  HANDLE mutex = nullptr;
  HANDLE block = nullptr;
  std::wstring block_name;

  ~Impl() {
    if (block != nullptr) CloseHandle(block);
    if (mutex != nullptr) {
      ReleaseMutex(mutex);
      CloseHandle(mutex);
    }
  }
};

InstanceClaim::InstanceClaim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceClaim::~InstanceClaim() = default;

void InstanceClaim::answer_later_starts(WebWindow& window) {
  impl_->block = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(std::uint64_t),
                                    impl_->block_name.c_str());
  if (impl_->block == nullptr) return;
  if (void* view = MapViewOfFile(impl_->block, FILE_MAP_WRITE, 0, 0, sizeof(std::uint64_t))) {
    *static_cast<volatile std::uint64_t*>(view) = reinterpret_cast<std::uintptr_t>(window_handle_of(window));
    UnmapViewOfFile(view);
  }
}

InstanceStart claim_profile(const std::filesystem::path& profile) {
  auto impl = std::make_unique<InstanceClaim::Impl>();
  impl->block_name = object_name(profile, L"window");
  impl->mutex = CreateMutexW(nullptr, FALSE, object_name(profile, L"instance").c_str());
  if (impl->mutex == nullptr) {
    std::fprintf(stderr, "a second start on this profile cannot be told apart: error %lu\n", GetLastError());
    return InstanceStart{};
  }
  // An abandoned mutex (its holder crashed) is ours as much as a free one.
  const DWORD waited = WaitForSingleObject(impl->mutex, 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
    return InstanceStart{.claim = std::make_unique<InstanceClaim>(std::move(impl)), .another_runs = false};
  std::fprintf(stderr, show_running_window(impl->block_name)
                           ? "Quelo is already running: its window is brought to the front\n"
                           : "Quelo is already running, but its window did not answer\n");
  return InstanceStart{.claim = nullptr, .another_runs = true};
}

}  // namespace quelo::platform
