// Message queues and message-only windows on the Win32 API: the thread
// queues are Windows' own, the windows real HWND_MESSAGE windows.
#include "platform/messages.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/error.h"
#include "win32/wait.h"
#include "win32/win.h"

namespace platform {
namespace {

constexpr char kClassName[] = "KovMessageWindow";

// What a window's procedure reaches through GWLP_USERDATA. The procedure
// keeps it alive while it runs, so that it may destroy its own window.
struct WindowState : std::enable_shared_from_this<WindowState> {
  WindowProc procedure;
};
using WindowStateRef = std::shared_ptr<WindowState>;

LRESULT CALLBACK MessageWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The state is attached once the window exists and detached before it is
  // destroyed: creation and destruction messages take the default path.
  auto* state = reinterpret_cast<WindowState*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (state && state->procedure) {
    WindowStateRef keep = state->shared_from_this();
    return keep->procedure(message, wParam, lParam);
  }
  return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

// The module that holds this code (the program, or the DLL it is linked into).
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&MessageWindowProc), &module);
  return module;
}

bool RegisterWindowClass() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = MessageWindowProc;
    wc.hInstance = ThisModule();
    wc.lpszClassName = kClassName;
    registered = ::RegisterClassExA(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  });
  return registered;
}

MSG ToMsg(const Message& message) {
  MSG msg{};
  msg.hwnd = static_cast<HWND>(message.window);
  msg.message = message.message;
  msg.wParam = message.wParam;
  msg.lParam = message.lParam;
  msg.time = static_cast<DWORD>(::GetMessageTime());
  return msg;
}

}  // namespace

bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (threadId == 0) {  // no thread has it (Wine would take it for a thread that is ending)
    ::SetLastError(ERROR_INVALID_THREAD_ID);
    return false;
  }
  if (::PostThreadMessageA(threadId, message, wParam, lParam)) return true;
  // Windows reports an unknown thread as 1444; Wine says 87.
  if (::GetLastError() == ERROR_INVALID_PARAMETER) ::SetLastError(ERROR_INVALID_THREAD_ID);
  return false;
}

void EnsureMessageQueue() {
  // The first message call of a thread gives it its queue.
  MSG msg;
  ::PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

bool PeekMessage(Message* out) {
  MSG msg;
  if (!::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (out) *out = Message{msg.hwnd, msg.message, msg.wParam, msg.lParam};
  return true;
}

bool WaitMessage(uint32_t timeoutMs) {
  DWORD r = ::MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  return r == WAIT_OBJECT_0;
}

intptr_t DispatchMessage(const Message& message) {
  if (!message.window) return 0;
  MSG msg = ToMsg(message);
  return ::DispatchMessageA(&msg);
}

void PumpMessages() {
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
}

WaitResult WaitWithMessagePump(Waitable& object, uint32_t timeoutMs) {
  EnsureMessageQueue();
  const uint64_t start = ::GetTickCount64();
  auto remaining = [&]() -> uint32_t {
    if (timeoutMs == kInfinite) return kInfinite;
    uint64_t spent = ::GetTickCount64() - start;
    return spent >= timeoutMs ? 0 : static_cast<uint32_t>(timeoutMs - spent);
  };
  // Events and threads wait on their handle together with the queue; any
  // other object is looked at again every few milliseconds.
  const bool hasHandle = dynamic_cast<Event*>(&object) != nullptr || dynamic_cast<Thread*>(&object) != nullptr;
  for (;;) {
    PumpMessages();
    const uint32_t left = remaining();
    WaitResult result;
    if (hasHandle) {
      win32::PumpWait pumping;
      result = object.Wait(left);
    } else {
      result = object.Wait(0);
      if (result == WaitResult::kTimeout && left > 0) {
        ::MsgWaitForMultipleObjectsEx(0, nullptr, std::min<uint32_t>(left, 10), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      }
    }
    if (result != WaitResult::kTimeout) return result;
    if (remaining() == 0) return WaitResult::kTimeout;
  }
}

MessageWindow::~MessageWindow() { Destroy(); }

bool MessageWindow::Create(WindowProc procedure) {
  if (handle_) Destroy();
  if (!RegisterWindowClass()) return false;
  HWND hwnd = ::CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
  if (!hwnd) return false;
  auto state = std::make_unique<WindowStateRef>(std::make_shared<WindowState>());
  (*state)->procedure = std::move(procedure);
  ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state->get()));
  state_ = state.release();  // owned by this object until Destroy
  handle_ = hwnd;
  return true;
}

void MessageWindow::Destroy() {
  if (!handle_) return;
  HWND hwnd = static_cast<HWND>(handle_);
  ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
  ::DestroyWindow(hwnd);
  delete static_cast<WindowStateRef*>(state_);
  state_ = nullptr;
  handle_ = nullptr;
}

bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (!window) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return ::PostMessageA(static_cast<HWND>(window), message, wParam, lParam) != FALSE;
}

bool IsWindow(WindowHandle window) { return window && ::IsWindow(static_cast<HWND>(window)) != FALSE; }

}  // namespace platform
