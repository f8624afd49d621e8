/*
 * Tests the platform threading primitives: Event with automatic and manual reset, Thread start,
 * wait, exit codes and reuse, the recursive CriticalSection, thread-local slots, and NamedMutex
 * existence reporting within one process and across a child process. A thread's body returns a
 * uint32_t, which the tests read back through GetExitCode as a result or failure count. Waits use
 * kLongWait, so only a case that hangs spends the full time. PlatformChild.NamedMutex does its
 * work only when the cross-process test starts it with its environment set.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "platform/error.h"
#include "test_support.h"

using platform::WaitResult;

namespace {

constexpr uint32_t kLongWait = 20000;  // generous: only a fault ever waits this long

TEST(Events, AutomaticAndManualResetTable) {
  // Each row builds an event, may set and reset it, then waits twice. An automatic event lets the
  // first wait through and is reset by it, so the second wait times out. A manual event stays
  // signaled for both waits. A Reset after an initial or set state makes both waits time out.
  struct Case {
    bool manual;
    bool initial;
    bool set;
    bool reset;
    WaitResult first, second;
  } cases[] = {
      {false, false, false, false, WaitResult::kTimeout, WaitResult::kTimeout},
      {false, false, true, false, WaitResult::kSignaled, WaitResult::kTimeout},
      {false, true, false, false, WaitResult::kSignaled, WaitResult::kTimeout},
      {true, false, true, false, WaitResult::kSignaled, WaitResult::kSignaled},
      {true, true, false, false, WaitResult::kSignaled, WaitResult::kSignaled},
      {true, true, false, true, WaitResult::kTimeout, WaitResult::kTimeout},
      {false, true, false, true, WaitResult::kTimeout, WaitResult::kTimeout},
  };
  for (const Case& c : cases) {
    platform::Event e(c.manual, c.initial);
    if (c.set) e.Set();
    if (c.reset) e.Reset();
    // The four streamed flags identify the failing row.
    EXPECT_EQ(e.Wait(0), c.first) << c.manual << c.initial << c.set << c.reset;
    EXPECT_EQ(e.Wait(1), c.second) << c.manual << c.initial << c.set << c.reset;
  }
}

TEST(Events, SetWakesWaitersAcrossThreads) {
  // Automatic reset: each Set lets exactly one waiter through.
  platform::Event gate(false, false);
  std::atomic<int> passed{0};
  platform::Thread a, b;
  // Each waiter that gets through the gate adds one to passed.
  auto body = [&] {
    if (gate.Wait(kLongWait) != WaitResult::kSignaled) return 1u;
    passed.fetch_add(1);
    return 0u;
  };
  ASSERT_TRUE(a.Start(body));
  ASSERT_TRUE(b.Start(body));
  gate.Set();
  uint64_t start = platform::GetTickCount64();
  while (passed.load() == 0 && platform::GetTickCount64() - start < kLongWait) platform::Sleep(1);
  EXPECT_EQ(gate.Wait(0), WaitResult::kTimeout);  // the one Set was taken by one waiter
  // The second Set releases the other waiter, so both threads can end.
  gate.Set();
  EXPECT_EQ(a.Wait(kLongWait), WaitResult::kSignaled);
  EXPECT_EQ(b.Wait(kLongWait), WaitResult::kSignaled);
  EXPECT_EQ(passed.load(), 2);

  // Manual reset: one Set lets every waiter through.
  platform::Event open(true, false);
  std::vector<std::unique_ptr<platform::Thread>> threads;
  for (int i = 0; i < 4; ++i) {
    threads.push_back(std::make_unique<platform::Thread>());
    // The body holds open by reference, and every thread is waited for below while open is still
    // in scope.
    ASSERT_TRUE(threads.back()->Start([&] { return open.Wait(kLongWait) == WaitResult::kSignaled ? 0u : 1u; }));
  }
  open.Set();
  for (auto& t : threads) {
    ASSERT_EQ(t->Wait(kLongWait), WaitResult::kSignaled);
    // 9 is never a body's result, so an exit code that was not written would fail the check.
    uint32_t code = 9;
    ASSERT_TRUE(t->GetExitCode(&code));
    EXPECT_EQ(code, 0u);
  }
}

TEST(Threads, IdsExitCodesAndLifetime) {
  std::set<uint32_t> ids = {platform::GetCurrentThreadId()};
  EXPECT_NE(platform::GetCurrentThreadId(), 0u);
  EXPECT_EQ(platform::GetCurrentThreadId(), platform::GetCurrentThreadId());
  // Eight fresh Thread objects. Before Start, each has id 0, is not started, and Wait fails. After
  // Start, the id seen inside the thread matches Id(), and the set, which also holds the main
  // thread's id, rejects any repeat.
  for (uint32_t i = 0; i < 8; ++i) {
    platform::Thread t;
    EXPECT_EQ(t.Id(), 0u);
    EXPECT_FALSE(t.IsStarted());
    EXPECT_EQ(t.Wait(0), WaitResult::kFailed);
    std::atomic<uint32_t> inside{0};
    ASSERT_TRUE(t.Start([&, i] {
      inside = platform::GetCurrentThreadId();
      // The exit code 100 + i ties each result to its own run.
      return 100 + i;
    }));
    EXPECT_NE(t.Id(), 0u);
    ASSERT_EQ(t.Wait(kLongWait), WaitResult::kSignaled);
    EXPECT_EQ(inside.load(), t.Id());
    EXPECT_TRUE(ids.insert(t.Id()).second) << "thread id used twice";
    uint32_t code = 0;
    ASSERT_TRUE(t.GetExitCode(&code));
    EXPECT_EQ(code, 100 + i);
    EXPECT_FALSE(t.IsRunning());
  }

  // A Thread that holds a running thread refuses a second start, and its
  // destruction waits for the end.
  std::atomic<bool> finished{false};
  platform::Event release(true, false);
  {
    platform::Thread t;
    // The thread blocks on release, so for the checks below it is still running: GetExitCode and a
    // second Start fail, and Wait(0) times out. t is destroyed right after release is set, and
    // finished being true afterwards shows the destructor waited through the thread's 20 ms sleep.
    ASSERT_TRUE(t.Start([&] {
      release.Wait(kLongWait);
      platform::Sleep(20);
      finished = true;
      return 0u;
    }));
    EXPECT_TRUE(t.IsRunning());
    uint32_t code = 0;
    EXPECT_FALSE(t.GetExitCode(&code));
    EXPECT_FALSE(t.Start([] { return 0u; }));
    EXPECT_EQ(t.Wait(0), WaitResult::kTimeout);
    release.Set();
  }
  EXPECT_TRUE(finished.load());

  // After a wait the object can run another thread, with a new id.
  platform::Thread t;
  ASSERT_TRUE(t.Start([] { return 1u; }));
  uint32_t first = t.Id();
  ASSERT_EQ(t.Wait(kLongWait), WaitResult::kSignaled);
  // Start is accepted again once the earlier thread has been waited for.
  ASSERT_TRUE(t.Start([] { return 2u; }));
  EXPECT_NE(t.Id(), first);
  ASSERT_EQ(t.Wait(kLongWait), WaitResult::kSignaled);
  uint32_t code = 0;
  ASSERT_TRUE(t.GetExitCode(&code));
  EXPECT_EQ(code, 2u);
}

TEST(Threads, CriticalSectionIsRecursiveAndExclusive) {
  platform::CriticalSection cs;
  cs.Enter();
  // The owner's TryEnter succeeds and adds a second level of ownership, which is why Leave is
  // called twice below.
  ASSERT_TRUE(cs.TryEnter());  // the owner enters again
  platform::Thread other;
  std::atomic<int> got{-1};
  ASSERT_TRUE(other.Start([&] {
    // From another thread, TryEnter fails while the main thread owns the section. If it did enter,
    // it leaves at once so the section is not left held.
    bool entered = cs.TryEnter();
    if (entered) cs.Leave();
    got = entered ? 1 : 0;
    return 0u;
  }));
  ASSERT_EQ(other.Wait(kLongWait), WaitResult::kSignaled);
  EXPECT_EQ(got.load(), 0);
  cs.Leave();
  cs.Leave();

  // Counting under the lock from several threads loses nothing.
  int counter = 0;
  std::vector<std::unique_ptr<platform::Thread>> threads;
  for (int i = 0; i < 4; ++i) {
    threads.push_back(std::make_unique<platform::Thread>());
    ASSERT_TRUE(threads.back()->Start([&] {
      for (int k = 0; k < 10000; ++k) {
        // std::lock_guard works because CriticalSection provides lock and unlock members.
        std::lock_guard<platform::CriticalSection> lock(cs);
        ++counter;
      }
      return 0u;
    }));
  }
  for (auto& t : threads) ASSERT_EQ(t->Wait(kLongWait), WaitResult::kSignaled);
  // 4 threads times 10000 increments; any lost update would leave the count below 40000.
  EXPECT_EQ(counter, 40000);
}

TEST(Threads, ThreadLocalSlots) {
  uint32_t slot = platform::TlsAlloc();
  ASSERT_NE(slot, platform::kTlsOutOfIndexes);
  int mine = 1, theirs = 2;
  // A new slot reads null on this thread and, as the body checks, on a new thread too.
  EXPECT_EQ(platform::TlsGetValue(slot), nullptr);
  ASSERT_TRUE(platform::TlsSetValue(slot, &mine));
  platform::Thread t;
  std::atomic<bool> ok{false};
  ASSERT_TRUE(t.Start([&] {
    bool fresh = platform::TlsGetValue(slot) == nullptr;
    platform::TlsSetValue(slot, &theirs);
    ok = fresh && platform::TlsGetValue(slot) == &theirs;
    return 0u;
  }));
  ASSERT_EQ(t.Wait(kLongWait), WaitResult::kSignaled);
  EXPECT_TRUE(ok.load());
  // The other thread's TlsSetValue did not change this thread's value.
  EXPECT_EQ(platform::TlsGetValue(slot), &mine);
  // GetLastError must read 0 here, so the successful slot calls leave no error behind.
  EXPECT_EQ(platform::GetLastError(), 0u);
}

TEST(NamedMutexes, ReportsAnExistingOneInThisProcess) {
  kovtest::ScopedKovRoot root;
  bool existed = true;
  auto first = platform::NamedMutex::Create("kovtest-mutex", &existed);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(existed);
  auto second = platform::NamedMutex::Create("kovtest-mutex", &existed);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(existed);
  EXPECT_EQ(platform::GetLastError(), platform::err::kAlreadyExists);
  auto other = platform::NamedMutex::Create("kovtest-Mutex", &existed);  // names keep their case
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(existed);
  // The name lives on while any handle to it is open.
  first.reset();
  auto third = platform::NamedMutex::Create("kovtest-mutex", &existed);
  EXPECT_TRUE(existed);  // the second handle still holds it
  second.reset();
  third.reset();
  // With every handle to the name gone, the next Create makes it anew.
  auto fourth = platform::NamedMutex::Create("kovtest-mutex", &existed);
  EXPECT_FALSE(existed);
}

TEST(NamedMutexes, ReportsAnExistingOneAcrossProcesses) {
  kovtest::ScopedKovRoot root;
  const platformtest::EnvVars expectHeld = {{"KOV_PLATFORM_CHILD", "mutex"}, {"KOV_CHILD_EXPECT", "1"}};
  const platformtest::EnvVars expectFree = {{"KOV_PLATFORM_CHILD", "mutex"}, {"KOV_CHILD_EXPECT", "0"}};
  {
    bool existed = true;
    // While held is open, the child must see the name as existing. The child is waited for inside
    // the block, so held outlives it.
    auto held = platform::NamedMutex::Create("shkovassist", &existed);
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_EQ(platformtest::WaitChild(platformtest::StartChild("PlatformChild.NamedMutex", expectHeld)), 0);
  }
  // Released here; the child's own handle went with the child.
  EXPECT_EQ(platformtest::WaitChild(platformtest::StartChild("PlatformChild.NamedMutex", expectFree)), 0);
  bool existed = true;
  auto again = platform::NamedMutex::Create("shkovassist", &existed);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(existed);
}

TEST(PlatformChild, NamedMutex) {
  // Read before the skip check. In a normal run both variables are empty, so the test skips.
  const std::string expect = platformtest::EnvValue("KOV_CHILD_EXPECT");
  if (platformtest::EnvValue("KOV_PLATFORM_CHILD") != "mutex") GTEST_SKIP() << "runs only as a child process";
  bool existed = false;
  auto mutex = platform::NamedMutex::Create("shkovassist", &existed);
  ASSERT_NE(mutex, nullptr);
  // The parent passes 1 when it holds the name and 0 when it does not.
  EXPECT_EQ(existed, expect == "1");
}

}  // namespace
