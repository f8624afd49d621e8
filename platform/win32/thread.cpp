// Threads and synchronisation on the Win32 API.
#include "platform/thread.h"

#include <process.h>

#include "platform/error.h"
#include "win32/wait.h"
#include "win32/win.h"

namespace platform {

namespace win32 {
namespace {
// This flag is true only while a PumpWait lives on this thread; WaitHandle reads it to choose how
// to wait.
thread_local bool t_pumpWait = false;
}

// The previous value is saved and restored, so nested PumpWaits unwind to the outer state.
PumpWait::PumpWait() : old_(t_pumpWait) { t_pumpWait = true; }
PumpWait::~PumpWait() { t_pumpWait = old_; }

// In pump mode, queued input makes MsgWaitForMultipleObjectsEx return WAIT_OBJECT_0 + 1, and that
// is reported as kTimeout so the caller dispatches and waits again. MWMO_INPUTAVAILABLE also
// counts messages that are already in the queue. Abandoned or failed waits give kFailed.
WaitResult WaitHandle(HANDLE handle, uint32_t timeoutMs) {
  DWORD r = t_pumpWait ? ::MsgWaitForMultipleObjectsEx(1, &handle, timeoutMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE)
                       : ::WaitForSingleObject(handle, timeoutMs);
  if (r == WAIT_OBJECT_0) return WaitResult::kSignaled;
  if (r == WAIT_TIMEOUT || (t_pumpWait && r == WAIT_OBJECT_0 + 1)) return WaitResult::kTimeout;
  return WaitResult::kFailed;
}
}  // namespace win32

// --- Event ----------------------------------------------------------------------

struct Event::Impl {
  HANDLE handle = nullptr;
};

// If CreateEventA fails, the handle stays null; Wait then fails with ERROR_INVALID_HANDLE.
Event::Event(bool manualReset, bool initiallySignaled) : impl_(std::make_unique<Impl>()) {
  impl_->handle = ::CreateEventA(nullptr, manualReset, initiallySignaled, nullptr);
}

Event::~Event() {
  if (impl_->handle) ::CloseHandle(impl_->handle);
}

void Event::Set() { ::SetEvent(impl_->handle); }
void Event::Reset() { ::ResetEvent(impl_->handle); }

WaitResult Event::Wait(uint32_t timeoutMs) {
  if (!impl_->handle) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return WaitResult::kFailed;
  }
  return win32::WaitHandle(impl_->handle, timeoutMs);
}

// --- CriticalSection --------------------------------------------------------------

struct CriticalSection::Impl {
  // The section lives in a heap Impl so its address never changes, which a critical section
  // requires.
  CRITICAL_SECTION section;
};

CriticalSection::CriticalSection() : impl_(std::make_unique<Impl>()) {
  ::InitializeCriticalSection(&impl_->section);
}
CriticalSection::~CriticalSection() { ::DeleteCriticalSection(&impl_->section); }
void CriticalSection::Enter() { ::EnterCriticalSection(&impl_->section); }
// TryEnter never blocks, and the owning thread may enter again. Each successful Enter or TryEnter
// needs its own Leave.
bool CriticalSection::TryEnter() { return ::TryEnterCriticalSection(&impl_->section) != FALSE; }
void CriticalSection::Leave() { ::LeaveCriticalSection(&impl_->section); }

// --- Thread -------------------------------------------------------------------------

struct Thread::Impl {
  HANDLE handle = nullptr;
  DWORD id = 0;
  // Set only when Wait returns kSignaled; Start refuses to reuse the object until then.
  bool waitedFor = false;  // a wait has seen it end

  // Returns the object to its never-started state.
  void Release() {
    if (handle) ::CloseHandle(handle);
    handle = nullptr;
    id = 0;
    waitedFor = false;
  }
};

namespace {

// Takes ownership of the heap std::function that Start handed over and deletes it when the body
// returns; the body's result becomes the thread's exit code.
unsigned __stdcall ThreadMain(void* parameter) {
  std::unique_ptr<std::function<uint32_t()>> body(static_cast<std::function<uint32_t()>*>(parameter));
  return (*body)();
}

}  // namespace

Thread::Thread() : impl_(std::make_shared<Impl>()) {}

// Joins the thread before closing its handle. It skips the join when called on that same thread,
// which would wait on itself forever.
Thread::~Thread() {
  if (impl_->handle && impl_->id != ::GetCurrentThreadId()) ::WaitForSingleObject(impl_->handle, INFINITE);
  impl_->Release();
}

// A started thread can be replaced only after a Wait has seen it end; otherwise the call fails
// with ERROR_BUSY. The body is released to the new thread only once _beginthreadex succeeds, so a
// failed start frees it here.
bool Thread::Start(std::function<uint32_t()> body) {
  if (impl_->handle) {
    if (!impl_->waitedFor) {
      ::SetLastError(ERROR_BUSY);
      return false;
    }
    impl_->Release();
  }
  auto parameter = std::make_unique<std::function<uint32_t()>>(std::move(body));
  unsigned id = 0;
  uintptr_t handle = ::_beginthreadex(nullptr, 0, ThreadMain, parameter.get(), 0, &id);
  if (handle == 0) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  parameter.release();  // the thread owns it now
  impl_->handle = reinterpret_cast<HANDLE>(handle);
  impl_->id = id;
  return true;
}

bool Thread::IsStarted() const { return impl_->handle != nullptr; }

// A zero-timeout wait: WAIT_TIMEOUT means not yet ended.
bool Thread::IsRunning() const {
  return impl_->handle && ::WaitForSingleObject(impl_->handle, 0) == WAIT_TIMEOUT;
}

uint32_t Thread::Id() const { return impl_->id; }

// Only this path sets waitedFor; IsRunning or GetExitCode seeing the end does not make the object
// restartable.
WaitResult Thread::Wait(uint32_t timeoutMs) {
  if (!impl_->handle) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return WaitResult::kFailed;
  }
  WaitResult result = win32::WaitHandle(impl_->handle, timeoutMs);
  if (result == WaitResult::kSignaled) impl_->waitedFor = true;
  return result;
}

// The code is read only after the thread has ended, so a running thread's placeholder value is
// never returned; a running thread gives ERROR_BUSY.
bool Thread::GetExitCode(uint32_t* code) const {
  if (!impl_->handle || ::WaitForSingleObject(impl_->handle, 0) != WAIT_OBJECT_0) {
    ::SetLastError(impl_->handle ? ERROR_BUSY : ERROR_INVALID_HANDLE);
    return false;
  }
  DWORD exitCode = 0;
  if (!::GetExitCodeThread(impl_->handle, &exitCode)) return false;
  if (code) *code = exitCode;
  return true;
}

uint32_t GetCurrentThreadId() { return ::GetCurrentThreadId(); }
void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }
// The 32-bit count wraps after about 49.7 days; use GetTickCount64 for spans that long.
uint32_t GetTickCount() { return ::GetTickCount(); }
uint64_t GetTickCount64() { return ::GetTickCount64(); }

// --- NamedMutex -----------------------------------------------------------------

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool* alreadyExisted) {
  // An existing mutex of the same name is opened instead, and the last error is then
  // ERROR_ALREADY_EXISTS. FALSE means the caller does not own it after creation.
  HANDLE handle = ::CreateMutexA(nullptr, FALSE, std::string(name).c_str());
  if (!handle) return nullptr;
  if (alreadyExisted) *alreadyExisted = ::GetLastError() == ERROR_ALREADY_EXISTS;
  std::unique_ptr<NamedMutex> mutex(new NamedMutex());
  mutex->handle_ = reinterpret_cast<intptr_t>(handle);
  return mutex;
}

// -1 marks "no handle".
NamedMutex::~NamedMutex() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// --- thread-local storage -----------------------------------------------------

uint32_t TlsAlloc() { return ::TlsAlloc(); }
// index must come from TlsAlloc, which returns TLS_OUT_OF_INDEXES on failure. TlsGetValue returns
// null both for a stored null and for an error.
bool TlsSetValue(uint32_t index, void* value) { return ::TlsSetValue(index, value) != FALSE; }
void* TlsGetValue(uint32_t index) { return ::TlsGetValue(index); }

}  // namespace platform
