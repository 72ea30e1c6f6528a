/*
 * Runs the whole program: the context is built on a thread with an 8 MiB stack, then the host runs
 * on the calling thread. Each failure goes to stderr and becomes status 101: no thread, a failed
 * build, or an exception from either step.
 */
#include "host/app/entry.h"

#include <cstdio>
#include <exception>
#include <optional>

#include "platform/big_stack_thread.h"

namespace quelo::host {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kFatalStatus = 101;

}  // namespace

int run_application(const EmbeddedPage& page, const BeforeLoad& before_load) {
  std::optional<std::expected<AppContext, std::string>> built;
  // Exceptions are caught inside the thread body, so they come back as an error value instead of
  // escaping the thread.
  auto started = platform::run_on_thread_with_stack(kContextStackBytes, [&] {
    try {
      built = build_app_context(page);
    } catch (const std::exception& error) {
      built = std::unexpected(error.what());
    }
  });
  // `built` stays empty when the body never ran, so that case is reported as a thread failure too.
  if (!started || !built) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return kFatalStatus;
  }
  if (!*built) {
    std::fprintf(stderr, "failed to create the application context: %s\n", built->error().c_str());
    return kFatalStatus;
  }
  std::expected<void, std::string> ran;
  try {
    // Here, unlike the context build, even non-standard exceptions are caught and reported with a
    // generic message.
    ran = run_host(**built, before_load);
  } catch (const std::exception& error) {
    ran = std::unexpected(error.what());
  } catch (...) {
    ran = std::unexpected("an unknown exception");
  }
  if (!ran) {
    std::fprintf(stderr, "error while running the application: %s\n", ran.error().c_str());
    return kFatalStatus;
  }
  return 0;
}

}  // namespace quelo::host
