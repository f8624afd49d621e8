// Threads and synchronisation on POSIX threads.
#include "platform/thread.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "common/retry.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "posix/errno_map.h"
#include "posix/wake.h"

namespace platform {

// ---------------------------------------------------------------- waiting

namespace posix {

Deadline::Deadline(uint32_t timeoutMs)
    : infinite_(timeoutMs == kInfinite),
      when_(std::chrono::steady_clock::now() + std::chrono::milliseconds(infinite_ ? 0 : timeoutMs)) {}

bool Deadline::Passed() const { return !infinite_ && std::chrono::steady_clock::now() >= when_; }

uint32_t Deadline::RemainingMs() const {
  if (infinite_) return kInfinite;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when_ - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(left.count(), kInfinite - 1));
}

uint64_t Doorbell::Rings() {
  std::lock_guard<std::mutex> lock(mutex_);
  return rings_;
}

void Doorbell::Ring() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++rings_;
  }
  cv_.notify_all();
}

bool Doorbell::WaitForRing(uint64_t seen, const Deadline& deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto rang = [&] { return rings_ != seen; };
  if (deadline.Infinite()) {
    cv_.wait(lock, rang);
    return true;
  }
  return cv_.wait_until(lock, deadline.When(), rang);
}

const std::shared_ptr<Doorbell>& ThisThreadDoorbell() {
  thread_local const std::shared_ptr<Doorbell> bell = std::make_shared<Doorbell>();
  return bell;
}

namespace {
thread_local bool t_pumpActive = false;
thread_local uint64_t t_pumpSince = 0;
}  // namespace

PumpWait::PumpWait(uint64_t since) {
  t_pumpActive = true;
  t_pumpSince = since;
}

PumpWait::~PumpWait() { t_pumpActive = false; }

bool PumpWaitActive(uint64_t* since) {
  if (t_pumpActive && since) *since = t_pumpSince;
  return t_pumpActive;
}

}  // namespace posix

namespace {

// Something that is signalled or not, and that rings the doorbells of the
// threads waiting for it when it becomes signalled.
class Signal {
 public:
  explicit Signal(bool manualReset, bool signaled) : manual_(manualReset), signaled_(signaled) {}

  void Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = true;
    for (posix::Doorbell* bell : watchers_) bell->Ring();
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = false;
  }

  bool IsSet() {
    std::lock_guard<std::mutex> lock(mutex_);
    return signaled_;
  }

  WaitResult Wait(uint32_t timeoutMs) {
    const std::shared_ptr<posix::Doorbell>& bell = posix::ThisThreadDoorbell();
    posix::Deadline deadline(timeoutMs);
    for (;;) {
      uint64_t pumpSince = 0;
      const bool pump = posix::PumpWaitActive(&pumpSince);
      const uint64_t seen = pump ? pumpSince : bell->Rings();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (signaled_) {
          if (!manual_) signaled_ = false;  // an automatic-reset event releases one waiter
          return WaitResult::kSignaled;
        }
        if (pump && bell->Rings() != seen) return WaitResult::kTimeout;  // messages came
        if (deadline.Passed() || timeoutMs == 0) return WaitResult::kTimeout;
        watchers_.push_back(bell.get());
      }
      bell->WaitForRing(seen, deadline);
      std::lock_guard<std::mutex> lock(mutex_);
      watchers_.erase(std::find(watchers_.begin(), watchers_.end(), bell.get()));
    }
  }

 private:
  std::mutex mutex_;
  const bool manual_;
  bool signaled_;
  std::vector<posix::Doorbell*> watchers_;  // registered only while they wait
};

std::atomic<uint32_t> g_nextThreadId{0x100};
thread_local uint32_t t_threadId = 0;

// Thread ids are handed out once per process run, never reused, never 0.
uint32_t NewThreadId() {
  uint32_t id;
  do id = g_nextThreadId.fetch_add(4, std::memory_order_relaxed);
  while (id == 0);
  return id;
}

}  // namespace

// ---------------------------------------------------------------- Event

struct Event::Impl {
  Impl(bool manual, bool initial) : signal(manual, initial) {}
  Signal signal;
};

Event::Event(bool manualReset, bool initiallySignaled)
    : impl_(std::make_unique<Impl>(manualReset, initiallySignaled)) {}
Event::~Event() = default;
void Event::Set() { impl_->signal.Set(); }
void Event::Reset() { impl_->signal.Reset(); }
WaitResult Event::Wait(uint32_t timeoutMs) { return impl_->signal.Wait(timeoutMs); }

// ---------------------------------------------------------------- CriticalSection

struct CriticalSection::Impl {
  std::recursive_mutex mutex;
};

CriticalSection::CriticalSection() : impl_(std::make_unique<Impl>()) {}
CriticalSection::~CriticalSection() = default;
void CriticalSection::Enter() { impl_->mutex.lock(); }
bool CriticalSection::TryEnter() { return impl_->mutex.try_lock(); }
void CriticalSection::Leave() { impl_->mutex.unlock(); }

// ---------------------------------------------------------------- Thread

namespace {

struct ThreadState {
  ThreadState() : done(true, false) {}
  uint32_t id = 0;
  pthread_t handle{};
  bool joinable = false;  // a pthread that has not been joined or detached
  std::atomic<bool> waited{false};  // a Wait saw the end (several threads may wait)
  std::atomic<uint32_t> exitCode{0};
  Signal done;
};

struct StartArgs {
  std::shared_ptr<ThreadState> state;
  std::function<uint32_t()> body;
};

// The body of every thread made by Thread.
void* ThreadTrampoline(void* raw) {
  std::unique_ptr<StartArgs> args(static_cast<StartArgs*>(raw));
  t_threadId = args->state->id;
  uint32_t code = args->body();
  args->body = nullptr;  // what the body captured goes with the thread
  posix::ReleaseThreadMessaging();
  args->state->exitCode.store(code);
  args->state->done.Set();
  return nullptr;
}

}  // namespace

struct Thread::Impl : ThreadState {};

Thread::Thread() : impl_(std::make_shared<Impl>()) {}

Thread::~Thread() {
  if (!impl_->joinable) return;
  if (pthread_equal(pthread_self(), impl_->handle)) {
    pthread_detach(impl_->handle);  // destroyed by its own body: it cannot wait for itself
  } else {
    pthread_join(impl_->handle, nullptr);
  }
}

bool Thread::Start(std::function<uint32_t()> body) {
  if (impl_->joinable) {
    if (!impl_->waited) {
      SetLastError(err::kBusy);
      return false;
    }
    pthread_join(impl_->handle, nullptr);
  }
  auto impl = std::make_shared<Impl>();
  impl->id = NewThreadId();
  auto args = std::make_unique<StartArgs>(StartArgs{std::shared_ptr<ThreadState>(impl), std::move(body)});
  int rc = pthread_create(&impl->handle, nullptr, &ThreadTrampoline, args.get());
  if (rc != 0) {
    SetLastError(rc == EAGAIN || rc == ENOMEM ? err::kNotEnoughMemory : posix::WinErrorFromErrno(rc));
    impl_ = std::make_shared<Impl>();
    return false;
  }
  args.release();  // the thread owns its arguments now
  impl->joinable = true;
  impl_ = std::move(impl);
  return true;
}

bool Thread::IsStarted() const { return impl_->joinable; }

bool Thread::IsRunning() const { return impl_->joinable && !impl_->done.IsSet(); }

uint32_t Thread::Id() const { return impl_->id; }

WaitResult Thread::Wait(uint32_t timeoutMs) {
  if (!impl_->joinable) {
    SetLastError(err::kInvalidHandle);
    return WaitResult::kFailed;
  }
  WaitResult r = impl_->done.Wait(timeoutMs);
  if (r == WaitResult::kSignaled) impl_->waited = true;
  return r;
}

bool Thread::GetExitCode(uint32_t* code) const {
  if (!impl_->joinable || !impl_->done.IsSet()) {
    SetLastError(impl_->joinable ? err::kBusy : err::kInvalidHandle);
    return false;
  }
  if (code) *code = impl_->exitCode.load();
  return true;
}

uint32_t GetCurrentThreadId() {
  if (t_threadId == 0) t_threadId = NewThreadId();
  return t_threadId;
}

void Sleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == kInfinite) {
    for (;;) pause();
  }
  struct timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  common::RetryOnInterrupt([&] { return nanosleep(&left, &left); });
}

uint64_t GetTickCount64() {
  struct timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

// ---------------------------------------------------------------- NamedMutex
//
// One lock file per name in <root>/mutexes/. Every handle holds a shared
// flock on it for its lifetime; a new handle is the first when it can take
// the lock exclusively. Taking it exclusively and turning that into a shared
// lock is not atomic with flock, so the whole test runs under a second,
// exclusive lock on the name's guard file: no two handles can both believe
// they came first. The kernel drops the locks of a process that ends, however
// it ends.

namespace {

std::string EncodeObjectName(std::string_view name) {
  // "Local\" is the session's own namespace, the one plain names live in.
  if (name.size() >= 6 && std::equal(name.begin(), name.begin() + 6, "Local\\"))
    name.remove_prefix(6);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (out.size() > 180) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a: the same in every build
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    out.resize(160);
    out += '~';
    for (int i = 15; i >= 0; --i) out += hex[(h >> (i * 4)) & 15];
  }
  return out;
}

int FlockRetry(int fd, int op) {
  return common::RetryOnInterrupt([&] { return flock(fd, op); });
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool* alreadyExisted) {
  if (alreadyExisted) *alreadyExisted = false;
  std::unique_ptr<NamedMutex> mutex(new NamedMutex());
  if (name.empty()) return mutex;  // an unnamed mutex is nobody else's

  std::string folder = PrefixRoot() + "/mutexes";
  if (!posix::MakeNativeDirs(folder)) {
    posix::SetLastErrorFromErrno(errno);
    return nullptr;
  }
  std::string base = folder + "/" + EncodeObjectName(name);
  int guard = ::open((base + ".guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (guard < 0) {
    posix::SetLastErrorFromErrno(errno);
    return nullptr;
  }
  if (FlockRetry(guard, LOCK_EX) != 0) {
    posix::SetLastErrorFromErrno(errno);
    ::close(guard);
    return nullptr;
  }
  int fd = ::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  bool existed = false;
  bool ok = fd >= 0;
  if (ok) {
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) != 0) {
      ok = errno == EWOULDBLOCK;
      existed = true;
    }
    if (ok) ok = FlockRetry(fd, LOCK_SH) == 0;
  }
  int saved = errno;
  ::close(guard);
  if (!ok) {
    posix::SetLastErrorFromErrno(saved);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  mutex->handle_ = fd;
  if (alreadyExisted) *alreadyExisted = existed;
  SetLastError(existed ? err::kAlreadyExists : err::kSuccess);
  return mutex;
}

NamedMutex::~NamedMutex() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// ---------------------------------------------------------------- TLS

uint32_t TlsAlloc() {
  pthread_key_t key;
  int rc = pthread_key_create(&key, nullptr);
  if (rc != 0) {
    SetLastError(rc == EAGAIN ? err::kNotEnoughMemory : posix::WinErrorFromErrno(rc));
    return kTlsOutOfIndexes;
  }
  static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t));
  return static_cast<uint32_t>(key);
}

bool TlsSetValue(uint32_t index, void* value) {
  int rc = pthread_setspecific(static_cast<pthread_key_t>(index), value);
  if (rc != 0) {
    SetLastError(err::kInvalidParameter);
    return false;
  }
  return true;
}

void* TlsGetValue(uint32_t index) {
  SetLastError(err::kSuccess);  // as TlsGetValue does, so that a stored null can be told apart
  return pthread_getspecific(static_cast<pthread_key_t>(index));
}

}  // namespace platform
