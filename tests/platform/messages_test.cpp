/*
 * Tests the per-thread message queues and message windows: posting to a thread or a window,
 * peeking, waiting, dispatching, and waiting on an object while pumping messages. Tests first call
 * Drain or EnsureMessageQueue on the test thread, so messages left by an earlier test are not
 * counted. Worker threads post or create windows while the test thread receives. The tests check
 * which thread a window procedure runs on, and what becomes of queues and windows once a thread
 * ends or a window is destroyed.
 */
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "platform/error.h"

using platform::Message;
using platform::WaitResult;

namespace {

// Upper bound for every wait here, large enough that only a hang reaches it.
constexpr uint32_t kLongWait = 20000;
// A private message number one above kWmUser.
constexpr uint32_t kMsg = platform::kWmUser + 1;

// Takes every message of this thread's queue (without dispatching).
void Drain() {
  Message m;
  while (platform::PeekMessage(&m)) {
  }
}

// The worker holds back on ready before making its queue, so the first post finds no queue and
// fails with kInvalidThreadId; go then tells the test that the queue exists.
TEST(Messages, ThreadQueueExistsFromFirstUseUntilTheThreadEnds) {
  platform::Event ready(true, false), go(true, false);
  std::atomic<uint32_t> received{0};
  platform::Thread t;
  ASSERT_TRUE(t.Start([&] {
    ready.Wait(kLongWait);  // no queue yet
    platform::EnsureMessageQueue();
    go.Set();
    Message m;
    if (platform::WaitMessage(kLongWait) && platform::PeekMessage(&m)) received = static_cast<uint32_t>(m.wParam);
    return 0u;
  }));
  EXPECT_FALSE(platform::PostThreadMessage(t.Id(), kMsg, 1, 0));
  EXPECT_EQ(platform::GetLastError(), platform::err::kInvalidThreadId);
  ready.Set();
  ASSERT_EQ(go.Wait(kLongWait), WaitResult::kSignaled);
  // Posted only after go, so the worker's WaitMessage sees it and stores wParam 7 in received.
  EXPECT_TRUE(platform::PostThreadMessage(t.Id(), kMsg, 7, 0));
  ASSERT_EQ(t.Wait(kLongWait), WaitResult::kSignaled);
  EXPECT_EQ(received.load(), 7u);
  // The ended thread's queue is gone.
  EXPECT_FALSE(platform::PostThreadMessage(t.Id(), kMsg, 1, 0));
  EXPECT_EQ(platform::GetLastError(), platform::err::kInvalidThreadId);
  // Thread id 0 is refused as well.
  EXPECT_FALSE(platform::PostThreadMessage(0, kMsg, 1, 0));
}

TEST(Messages, PostsFromManyThreadsArriveAllAndInOrderPerSender) {
  // The test thread needs its own queue before the senders start posting to it, and Drain clears
  // whatever earlier tests left there.
  platform::EnsureMessageQueue();
  Drain();
  const uint32_t self = platform::GetCurrentThreadId();
  constexpr int kSenders = 4, kEach = 3000;
  std::vector<std::unique_ptr<platform::Thread>> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.push_back(std::make_unique<platform::Thread>());
    // [=] copies s, so each sender tags its messages with its own index in wParam and a running
    // count in lParam.
    ASSERT_TRUE(senders.back()->Start([=] {
      for (int i = 0; i < kEach; ++i)
        if (!platform::PostThreadMessage(self, kMsg, static_cast<uintptr_t>(s), i)) return 1u;
      return 0u;
    }));
  }
  // next holds, for each sender, the count expected next; messages from different senders may
  // interleave, but any jump within one sender counts as out of order.
  std::vector<intptr_t> next(kSenders, 0);
  int total = 0, outOfOrder = 0;
  while (total < kSenders * kEach) {
    Message m;
    if (!platform::PeekMessage(&m)) {
      // On an empty queue, block until a message arrives instead of spinning; a timeout fails and
      // reports how many messages had come.
      ASSERT_TRUE(platform::WaitMessage(kLongWait)) << "only " << total << " messages arrived";
      continue;
    }
    ASSERT_EQ(m.message, kMsg);
    ASSERT_EQ(m.window, nullptr);
    ASSERT_LT(m.wParam, static_cast<uintptr_t>(kSenders));
    if (m.lParam != next[m.wParam]) ++outOfOrder;
    next[m.wParam] = m.lParam + 1;
    ++total;
  }
  EXPECT_EQ(outOfOrder, 0);
  for (auto& s : senders) {
    ASSERT_EQ(s->Wait(kLongWait), WaitResult::kSignaled);
    uint32_t code = 1;
    s->GetExitCode(&code);
    EXPECT_EQ(code, 0u);
  }
  // With all 12000 messages taken, nothing is left to peek, and a zero-time wait reports no
  // message.
  EXPECT_FALSE(platform::PeekMessage(nullptr));
  EXPECT_FALSE(platform::WaitMessage(0));
}

TEST(Messages, WindowProcedureRunsOnTheOwnerThreadOnly) {
  Drain();
  const uint32_t self = platform::GetCurrentThreadId();
  // Only the window procedure writes calls, and it runs on this thread alone, so the vector needs
  // no lock.
  std::vector<std::pair<uint32_t, uint32_t>> calls;  // (thread, wParam)
  platform::MessageWindow window;
  ASSERT_TRUE(window.Create([&](uint32_t msg, uintptr_t w, intptr_t) -> intptr_t {
    calls.emplace_back(platform::GetCurrentThreadId(), static_cast<uint32_t>(w));
    return msg == kMsg ? 55 : 0;
  }));
  platform::WindowHandle h = window.Handle();
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(platform::IsWindow(h));

  platform::Thread poster;
  std::atomic<intptr_t> foreignDispatch{-1};
  ASSERT_TRUE(poster.Start([&] {
    for (uint32_t i = 1; i <= 3; ++i) platform::PostMessage(h, kMsg, i, 0);
    // Dispatching from a thread that does not own the window returns 0 without calling the
    // procedure.
    foreignDispatch = platform::DispatchMessage(Message{h, kMsg, 99, 0});  // not the owner: not called
    return 0u;
  }));
  ASSERT_EQ(poster.Wait(kLongWait), WaitResult::kSignaled);
  EXPECT_EQ(foreignDispatch.load(), 0);
  Message m;
  std::vector<intptr_t> results;
  while (platform::PeekMessage(&m)) {
    EXPECT_EQ(m.window, h);
    results.push_back(platform::DispatchMessage(m));
  }
  // The three posts from the other thread were queued here, and each dispatch returned the
  // procedure's 55 for kMsg.
  EXPECT_EQ(results, (std::vector<intptr_t>{55, 55, 55}));
  ASSERT_EQ(calls.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(calls[i], std::make_pair(self, i + 1));
}

TEST(Messages, DestroyedWindowDropsPosts) {
  Drain();
  int calls = 0;
  auto window = std::make_unique<platform::MessageWindow>();
  ASSERT_TRUE(window->Create([&](uint32_t, uintptr_t, intptr_t) -> intptr_t { return ++calls; }));
  platform::WindowHandle h = window->Handle();
  ASSERT_TRUE(platform::PostMessage(h, kMsg, 1, 0));
  ASSERT_TRUE(platform::PostMessage(h, kMsg, 2, 0));
  ASSERT_TRUE(platform::PostThreadMessage(platform::GetCurrentThreadId(), kMsg, 3, 0));
  // Destroy clears the handle and drops the two posts queued for the window, but not the thread
  // message.
  window->Destroy();
  EXPECT_EQ(window->Handle(), nullptr);
  EXPECT_FALSE(platform::IsWindow(h));
  EXPECT_FALSE(platform::PostMessage(h, kMsg, 4, 0));
  EXPECT_EQ(platform::GetLastError(), platform::err::kInvalidWindowHandle);
  // What was queued for the window is gone; the thread message stays.
  Message m;
  int left = 0;
  while (platform::PeekMessage(&m)) {
    ++left;
    EXPECT_EQ(m.window, nullptr);
    EXPECT_EQ(platform::DispatchMessage(m), 0);
  }
  EXPECT_EQ(left, 1);
  // Dispatching to the destroyed handle returns 0 and never reaches the procedure, so calls stays
  // 0.
  EXPECT_EQ(platform::DispatchMessage(Message{h, kMsg, 5, 0}), 0);
  EXPECT_EQ(calls, 0);

  // The windows of a thread that ends go with it.
  platform::MessageWindow kept;  // made on the thread below, never destroyed by it
  platform::Thread t;
  ASSERT_TRUE(t.Start([&] {
    kept.Create([](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
    return 0u;
  }));
  ASSERT_EQ(t.Wait(kLongWait), WaitResult::kSignaled);
  // The object keeps its handle value, yet the window ended with the thread that made it.
  ASSERT_NE(kept.Handle(), nullptr);
  EXPECT_FALSE(platform::IsWindow(kept.Handle()));
  EXPECT_FALSE(platform::PostMessage(kept.Handle(), kMsg, 0, 0));
}

// The worker and the waiting thread play ping-pong: every step needs the
// waiting thread to dispatch a message while it waits.
TEST(Messages, WaitWithMessagePumpDispatchesWhileWaiting) {
  // Runs once waiting on the worker thread and once on the done event. In both cases the worker
  // finishes only if this thread dispatches every post, because the worker waits for pong after
  // each one and returns 2 on a timeout.
  for (bool waitForThread : {true, false}) {
    SCOPED_TRACE(waitForThread ? "waiting for a thread" : "waiting for an event");
    Drain();
    constexpr uint32_t kRounds = 50;
    platform::Event pong(false, false), done(true, false);
    uint32_t dispatched = 0;
    platform::MessageWindow window;
    ASSERT_TRUE(window.Create([&](uint32_t, uintptr_t w, intptr_t) -> intptr_t {
      dispatched = static_cast<uint32_t>(w);
      pong.Set();
      return 0;
    }));
    platform::WindowHandle h = window.Handle();
    platform::Thread worker;
    ASSERT_TRUE(worker.Start([&] {
      for (uint32_t i = 1; i <= kRounds; ++i) {
        if (!platform::PostMessage(h, kMsg, i, 0)) return 1u;
        if (pong.Wait(kLongWait) != WaitResult::kSignaled) return 2u;
      }
      done.Set();
      return 0u;
    }));
    // The cast gives both branches of ?: the common type Waitable&.
    platform::Waitable& object = waitForThread ? static_cast<platform::Waitable&>(worker) : done;
    EXPECT_EQ(platform::WaitWithMessagePump(object, kLongWait), WaitResult::kSignaled);
    ASSERT_EQ(worker.Wait(kLongWait), WaitResult::kSignaled);
    uint32_t code = 9;
    worker.GetExitCode(&code);
    EXPECT_EQ(code, 0u);
    // The last dispatched message must carry wParam kRounds, that is 50.
    EXPECT_EQ(dispatched, kRounds);
  }

  // An object that never comes: the wait ends with the time.
  platform::Event never(true, false);
  EXPECT_EQ(platform::WaitWithMessagePump(never, 30), WaitResult::kTimeout);
}

}  // namespace
