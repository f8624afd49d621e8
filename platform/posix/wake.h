// How a thread waits on the POSIX side: every thread has one doorbell, and
// everything it can wait for (events, threads, its message queue) rings the
// doorbells of the threads waiting for it. A wait notes the ring count, checks
// its condition, and sleeps until the count changes. Because a thread waits on
// its own doorbell, one wait can end on either of two things (an object or a
// new message), which is what MsgWaitForMultipleObjects does on Windows.
// Private to platform/posix.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform::posix {

// A point in time a wait gives up at; kInfinite (0xFFFFFFFF) never comes.
class Deadline {
 public:
  explicit Deadline(uint32_t timeoutMs);
  bool Infinite() const { return infinite_; }
  bool Passed() const;
  std::chrono::steady_clock::time_point When() const { return when_; }
  // What is left, in milliseconds (kInfinite for none).
  uint32_t RemainingMs() const;

 private:
  bool infinite_;
  std::chrono::steady_clock::time_point when_;
};

class Doorbell {
 public:
  uint64_t Rings();
  void Ring();
  // Sleeps until the count differs from seen or the deadline passes; true
  // when it rang.
  bool WaitForRing(uint64_t seen, const Deadline& deadline);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t rings_ = 0;
};

// The calling thread's doorbell.
const std::shared_ptr<Doorbell>& ThisThreadDoorbell();

// While a PumpWait lives on a thread, the waits of Event and Thread on that
// thread also end (with kTimeout) once its doorbell has rung after `since`:
// WaitWithMessagePump uses it to wake for new messages.
class PumpWait {
 public:
  explicit PumpWait(uint64_t since);
  ~PumpWait();
  PumpWait(const PumpWait&) = delete;
  PumpWait& operator=(const PumpWait&) = delete;
};
// True (and *since set) while a PumpWait is active on the calling thread.
bool PumpWaitActive(uint64_t* since);

// Releases the calling thread's message queue and windows (messages.cpp).
// Runs when a thread ends; a Thread runs it before it counts as ended.
void ReleaseThreadMessaging();

}  // namespace platform::posix
