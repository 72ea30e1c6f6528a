#include <windows.h>

#include "platform/big_stack_thread.h"
#include "platform/windows/utf16.h"

namespace quelo::platform {
namespace {

DWORD WINAPI run_work(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return 0;
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          const std::function<void()>& work) {
  // Without the reservation flag the size would only be the first commit, and the stack could still be the
  // program's default of 1 MiB.
  HANDLE thread = CreateThread(nullptr, stack_bytes, run_work, const_cast<std::function<void()>*>(&work),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return std::unexpected(system_error_text(GetLastError()));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace quelo::platform
