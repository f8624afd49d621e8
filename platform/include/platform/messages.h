// Message queues, the Windows model.
//
// Every thread has a queue of posted messages (created on first use, as
// Windows creates it on a thread's first message call). Any thread may post to
// a thread by its id, or to a message window by its handle; a window belongs to
// the thread that created it and its procedure runs only on that thread, when
// the thread takes the message from its queue and dispatches it. Posting to a
// window that has been destroyed fails quietly (false, error 1400).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/thread.h"

namespace platform {

// HWND on Windows; an opaque id on Linux. Null is no window.
using WindowHandle = void*;

// Messages numbered from here on are the program's own (WM_USER).
constexpr uint32_t kWmUser = 0x0400;

struct Message {
  WindowHandle window = nullptr;  // null for a thread message
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

// PostThreadMessage. False (1444) when the thread does not exist or has no queue
// yet; a thread creates its queue with EnsureMessageQueue or its first Peek.
bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Creates the calling thread's queue when it has none.
void EnsureMessageQueue();

// PeekMessage(PM_REMOVE) for posted messages: takes the oldest message of the
// calling thread's queue. False when the queue is empty.
bool PeekMessage(Message* out);
// Waits until a message is in the calling thread's queue or the time runs out;
// true when a message is waiting (MsgWaitForMultipleObjects with no handles).
bool WaitMessage(uint32_t timeoutMs);
// DispatchMessage: calls the window's procedure (on this thread) and returns its
// result; 0 for a thread message or a destroyed window.
intptr_t DispatchMessage(const Message& message);
// Peek and dispatch every message waiting in the calling thread's queue.
void PumpMessages();
// Waits for the object while the calling thread's messages keep being
// dispatched (the loop a user-interface thread uses while it waits).
WaitResult WaitWithMessagePump(Waitable& object, uint32_t timeoutMs = kInfinite);

using WindowProc = std::function<intptr_t(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

// A message-only window owned by the creating thread.
class MessageWindow {
 public:
  MessageWindow() = default;
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  bool Create(WindowProc procedure);
  WindowHandle Handle() const { return handle_; }
  // After Destroy, posts to the handle fail and messages already queued for
  // it are dropped when dispatched. Only the owner thread may destroy.
  void Destroy();

 private:
  WindowHandle handle_ = nullptr;
  void* state_ = nullptr;
};

// PostMessage to a window from any thread.
bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
bool IsWindow(WindowHandle window);

}  // namespace platform
