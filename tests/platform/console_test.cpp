/*
 * Checks that the OnInterrupt handler runs for both SIGTERM and SIGINT on a thread other than the
 * one raising the signal, and that the terminal width is positive.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <csignal>

#include "platform/thread.h"

namespace {

TEST(Console, InterruptCallsTheHandlerOutsideTheSignal) {
#ifdef _WIN32
  GTEST_SKIP() << "console control events cannot be raised from inside the test program";
#else
  platform::Event called(false, false);
  const uint32_t self = platform::GetCurrentThreadId();
  uint32_t handlerThread = 0;
  platform::OnInterrupt([&] {
    handlerThread = platform::GetCurrentThreadId();
    called.Set();
  });
  for (int sig : {SIGTERM, SIGINT}) {
    ASSERT_EQ(std::raise(sig), 0);
    ASSERT_EQ(called.Wait(20000), platform::WaitResult::kSignaled) << sig;
  }
  // Clears the handler before the locals it captures by reference go out of scope.
  platform::OnInterrupt(nullptr);
  EXPECT_NE(handlerThread, self);
  EXPECT_GT(platform::TerminalWidth(), 0);
#endif
}

}  // namespace
