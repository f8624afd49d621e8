// Message queues and message-only windows on POSIX, the Windows model.
//
// A queue is made on a thread's first message call and lives until the thread
// ends; a window lives until it is destroyed or its thread ends. A thread
// waiting for messages sleeps on its doorbell (wake.h), which every post to
// its queue rings.
#include "platform/messages.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/error.h"
#include "posix/wake.h"

namespace platform {
namespace {

struct Queue {
  std::mutex mutex;
  std::deque<Message> messages;
  std::shared_ptr<posix::Doorbell> owner;  // the doorbell of the thread that owns the queue
  bool closed = false;                     // the thread has ended
};

struct Window {
  uint32_t owner = 0;
  WindowProc procedure;
};

// Lock order: the directory's mutex before a queue's mutex.
struct Directory {
  std::mutex mutex;
  std::unordered_map<uint32_t, std::shared_ptr<Queue>> queues;  // by thread id
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
  uintptr_t nextWindow = 0x10010;  // handles are never reused within a run
};

Directory& Dir() {
  static Directory directory;
  return directory;
}

struct ThreadMessaging {
  std::shared_ptr<Queue> queue;
  ~ThreadMessaging();
};
thread_local ThreadMessaging t_messaging;

void Release(ThreadMessaging& state) {
  if (!state.queue) return;
  const uint32_t self = GetCurrentThreadId();
  {
    Directory& dir = Dir();
    std::lock_guard<std::mutex> lock(dir.mutex);
    dir.queues.erase(self);
    // Windows destroys the windows of a thread that ends.
    for (auto it = dir.windows.begin(); it != dir.windows.end();) {
      if (it->second->owner == self) it = dir.windows.erase(it);
      else ++it;
    }
    std::lock_guard<std::mutex> qlock(state.queue->mutex);
    state.queue->closed = true;
    state.queue->messages.clear();
  }
  state.queue.reset();
}

ThreadMessaging::~ThreadMessaging() { Release(*this); }

Queue& MyQueue() {
  ThreadMessaging& state = t_messaging;
  if (!state.queue) {
    auto queue = std::make_shared<Queue>();
    queue->owner = posix::ThisThreadDoorbell();
    Directory& dir = Dir();
    std::lock_guard<std::mutex> lock(dir.mutex);
    dir.queues[GetCurrentThreadId()] = queue;
    state.queue = std::move(queue);
  }
  return *state.queue;
}

// Appends to a queue; false when its thread has ended. Caller holds the
// directory's mutex.
bool Append(Queue& queue, const Message& message) {
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (queue.closed) return false;
  queue.messages.push_back(message);
  queue.owner->Ring();
  return true;
}

bool IsOurs(Waitable& object) {
  return dynamic_cast<Event*>(&object) != nullptr || dynamic_cast<Thread*>(&object) != nullptr;
}

}  // namespace

namespace posix {
void ReleaseThreadMessaging() { Release(t_messaging); }
}  // namespace posix

bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Directory& dir = Dir();
  std::lock_guard<std::mutex> lock(dir.mutex);
  auto it = dir.queues.find(threadId);
  if (it == dir.queues.end() || !Append(*it->second, Message{nullptr, message, wParam, lParam})) {
    SetLastError(err::kInvalidThreadId);
    return false;
  }
  return true;
}

void EnsureMessageQueue() { MyQueue(); }

bool PeekMessage(Message* out) {
  Queue& queue = MyQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (queue.messages.empty()) return false;
  if (out) *out = queue.messages.front();
  queue.messages.pop_front();
  return true;
}

bool WaitMessage(uint32_t timeoutMs) {
  Queue& queue = MyQueue();
  const std::shared_ptr<posix::Doorbell>& bell = posix::ThisThreadDoorbell();
  posix::Deadline deadline(timeoutMs);
  for (;;) {
    uint64_t seen = bell->Rings();
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      if (!queue.messages.empty()) return true;
    }
    if (timeoutMs == 0 || deadline.Passed()) return false;
    bell->WaitForRing(seen, deadline);
  }
}

intptr_t DispatchMessage(const Message& message) {
  if (!message.window) return 0;
  std::shared_ptr<Window> window;
  {
    Directory& dir = Dir();
    std::lock_guard<std::mutex> lock(dir.mutex);
    auto it = dir.windows.find(reinterpret_cast<uintptr_t>(message.window));
    if (it != dir.windows.end()) window = it->second;
  }
  // A destroyed window's messages are dropped; a window's procedure runs only
  // on the thread that owns it.
  if (!window || window->owner != GetCurrentThreadId() || !window->procedure) {
    SetLastError(err::kInvalidWindowHandle);
    return 0;
  }
  return window->procedure(message.message, message.wParam, message.lParam);
}

void PumpMessages() {
  Message message;
  while (PeekMessage(&message)) DispatchMessage(message);
}

WaitResult WaitWithMessagePump(Waitable& object, uint32_t timeoutMs) {
  MyQueue();
  const std::shared_ptr<posix::Doorbell>& bell = posix::ThisThreadDoorbell();
  posix::Deadline deadline(timeoutMs);
  const bool ours = IsOurs(object);
  for (;;) {
    // Whatever is posted from here on rings the doorbell and ends the wait below.
    const uint64_t since = bell->Rings();
    PumpMessages();
    if (ours) {
      posix::PumpWait pumping(since);
      WaitResult result = object.Wait(deadline.RemainingMs());
      if (result != WaitResult::kTimeout) return result;
    } else {
      // Another kind of object cannot ring this thread: look at it again
      // every few milliseconds, and at once when a message comes.
      WaitResult result = object.Wait(0);
      if (result != WaitResult::kTimeout) return result;
      uint32_t slice = std::min<uint32_t>(deadline.RemainingMs(), 10);
      bell->WaitForRing(since, posix::Deadline(slice));
    }
    if (deadline.Passed()) return WaitResult::kTimeout;
  }
}

MessageWindow::~MessageWindow() { Destroy(); }

bool MessageWindow::Create(WindowProc procedure) {
  if (handle_) Destroy();
  MyQueue();  // the window's messages arrive in its thread's queue
  auto window = std::make_shared<Window>();
  window->owner = GetCurrentThreadId();
  window->procedure = std::move(procedure);
  Directory& dir = Dir();
  std::lock_guard<std::mutex> lock(dir.mutex);
  uintptr_t id = dir.nextWindow;
  dir.nextWindow += 0x10;
  dir.windows[id] = std::move(window);
  handle_ = reinterpret_cast<WindowHandle>(id);
  return true;
}

void MessageWindow::Destroy() {
  if (!handle_) return;
  const uintptr_t id = reinterpret_cast<uintptr_t>(handle_);
  handle_ = nullptr;
  std::shared_ptr<Window> window;  // released after the lock
  Directory& dir = Dir();
  std::lock_guard<std::mutex> lock(dir.mutex);
  auto it = dir.windows.find(id);
  if (it == dir.windows.end()) return;  // its thread has ended
  window = std::move(it->second);
  dir.windows.erase(it);
  auto queue = dir.queues.find(window->owner);
  if (queue != dir.queues.end()) {
    std::lock_guard<std::mutex> qlock(queue->second->mutex);
    auto& messages = queue->second->messages;
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [&](const Message& m) { return reinterpret_cast<uintptr_t>(m.window) == id; }),
                   messages.end());
  }
}

bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (!window) {
    // PostMessage without a window posts to the calling thread.
    MyQueue();
    return PostThreadMessage(GetCurrentThreadId(), message, wParam, lParam);
  }
  Directory& dir = Dir();
  std::lock_guard<std::mutex> lock(dir.mutex);
  auto it = dir.windows.find(reinterpret_cast<uintptr_t>(window));
  if (it != dir.windows.end()) {
    auto queue = dir.queues.find(it->second->owner);
    if (queue != dir.queues.end() && Append(*queue->second, Message{window, message, wParam, lParam}))
      return true;
  }
  SetLastError(err::kInvalidWindowHandle);
  return false;
}

bool IsWindow(WindowHandle window) {
  if (!window) return false;
  Directory& dir = Dir();
  std::lock_guard<std::mutex> lock(dir.mutex);
  return dir.windows.count(reinterpret_cast<uintptr_t>(window)) != 0;
}

}  // namespace platform
