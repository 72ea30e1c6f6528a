// Runs work on a fresh thread with a chosen stack size and waits for it.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace quelo::platform {

// Fails, without running `work`, when the thread cannot be started.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          const std::function<void()>& work);

}  // namespace quelo::platform
