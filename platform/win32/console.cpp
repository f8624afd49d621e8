// The console on Windows.
#include "platform/console.h"

#include <mutex>

#include "win32/win.h"

namespace platform {
namespace {

// Guards g_interruptHandler between OnInterrupt and ConsoleCtrlHandler, which the system runs on a
// thread of its own.
std::mutex g_interruptMutex;
std::function<void()>* g_interruptHandler = nullptr;  // lives until the process ends

BOOL WINAPI ConsoleCtrlHandler(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      // The handler is copied under the lock and called outside it, so it may itself call
      // OnInterrupt without deadlocking.
      std::function<void()> handler;
      {
        std::lock_guard<std::mutex> lock(g_interruptMutex);
        if (g_interruptHandler) handler = *g_interruptHandler;
      }
      // FALSE passes the event on to the next handler in the chain, by default the one that ends
      // the process.
      if (!handler) return FALSE;
      handler();
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

bool StderrIsTerminal() {
  DWORD mode = 0;
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  return err && err != INVALID_HANDLE_VALUE && ::GetConsoleMode(err, &mode);
}

int TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  // Falls back to 80 columns when stderr is no console, such as when it is redirected to a file.
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 80;
  // The window bounds are inclusive: Left 0 and Right 119 give a width of 120.
  int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? width : 80;
}

void OnInterrupt(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(g_interruptMutex);
  // The control handler is registered on the first call only; later calls just replace the
  // function.
  if (!g_interruptHandler) {
    g_interruptHandler = new std::function<void()>(std::move(handler));
    ::SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE);
  } else {
    *g_interruptHandler = std::move(handler);
  }
}

}  // namespace platform
