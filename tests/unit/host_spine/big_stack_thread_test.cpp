/*
 * Checks that run_on_thread_with_stack runs its work on a separate thread with at least the
 * requested stack and waits for it. It also checks that the call reports failure, without running
 * the work, when the thread cannot be created.
 */
#include "platform/big_stack_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

namespace quelo::platform {
namespace {

TEST(BigStackThread, RunsTheWorkOnAThreadWithTheAskedStackAndWaitsForIt) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto ran = run_on_thread_with_stack(24 * 1024 * 1024, [&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    other_thread = pthread_equal(caller, pthread_self()) == 0;
  });
  ASSERT_TRUE(ran);
  EXPECT_TRUE(other_thread);
  // The check is greater-or-equal because the stack size a thread reports may be rounded up from
  // the request.
  EXPECT_GE(stack, 24u * 1024 * 1024);
}

TEST(BigStackThread, AnImpossibleStackFailsWithoutRunningTheWork) {
  bool ran_work = false;
  auto ran = run_on_thread_with_stack(1, [&] { ran_work = true; });
  EXPECT_FALSE(ran);
  EXPECT_FALSE(ran_work);
}

}  // namespace
}  // namespace quelo::platform
