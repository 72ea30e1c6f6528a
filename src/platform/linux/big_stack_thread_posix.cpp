/*
 * Runs work on a new POSIX thread with a chosen stack size and waits for it to finish, reporting
 * any setup failure as strerror text.
 */
#include <pthread.h>

#include <cstring>

#include "platform/big_stack_thread.h"

namespace quelo::platform {
namespace {

// The caller joins before returning, so the function behind this pointer outlives the thread's
// run.
void* run_work(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return std::unexpected(std::strerror(error));
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  // A rejected stack size skips creation, and its error is reported below.
  if (error == 0) {
    error = pthread_create(&thread, &attributes, run_work, const_cast<std::function<void()>*>(&work));
  }
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(std::strerror(error));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace quelo::platform
