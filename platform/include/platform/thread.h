// Threads and synchronisation, with the semantics of their Windows namesakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult { kSignaled, kTimeout, kFailed };

// Something a thread can wait for (an event or a thread).
class Waitable {
 public:
  virtual ~Waitable() = default;
  virtual WaitResult Wait(uint32_t timeoutMs) = 0;
};

// CreateEvent without a name: automatic reset (one waiter is released and the
// event resets) or manual reset (stays signalled until Reset).
class Event final : public Waitable {
 public:
  Event(bool manualReset, bool initiallySignaled);
  ~Event() override;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  void Set();
  void Reset();
  WaitResult Wait(uint32_t timeoutMs) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// CRITICAL_SECTION: a recursive lock. Usable with std::lock_guard.
class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter();
  bool TryEnter();
  void Leave();
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A thread. Start runs the body at once; the body's result is the exit code.
// Waiting for a Thread waits for its end. Destroying a Thread that still runs
// waits for it: nothing is ever killed from outside.
class Thread final : public Waitable {
 public:
  Thread();
  ~Thread() override;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // False (with an error number) when the thread cannot be created, or this
  // object already holds a thread that has not been waited for.
  bool Start(std::function<uint32_t()> body);
  bool IsStarted() const;
  bool IsRunning() const;
  uint32_t Id() const;  // 0 before Start
  WaitResult Wait(uint32_t timeoutMs) override;
  // False while the thread runs or when it never started.
  bool GetExitCode(uint32_t* code) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

uint32_t GetCurrentThreadId();
void Sleep(uint32_t milliseconds);
// Milliseconds since an arbitrary start; wraps after about 49.7 days.
uint32_t GetTickCount();
uint64_t GetTickCount64();

// CreateMutexA with a name, without initial ownership: one object per name
// across all processes of the machine (of the prefix on Linux). *alreadyExisted
// tells whether another handle to it was open already (ERROR_ALREADY_EXISTS).
// The object lives while any process holds it.
class NamedMutex {
 public:
  static std::unique_ptr<NamedMutex> Create(std::string_view name, bool* alreadyExisted);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

 private:
  NamedMutex() = default;
  intptr_t handle_ = -1;
};

// Thread-local storage slots (TlsAlloc / TlsSetValue / TlsGetValue).
constexpr uint32_t kTlsOutOfIndexes = 0xFFFFFFFFu;
uint32_t TlsAlloc();
bool TlsSetValue(uint32_t index, void* value);
void* TlsGetValue(uint32_t index);

}  // namespace platform
