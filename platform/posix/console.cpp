// The console on POSIX: terminal queries on standard error, and interrupts
// (SIGINT, SIGTERM) turned into calls of a handler on a watcher thread. The
// signal handler only writes the signal's number into a pipe; the watcher
// reads it and calls the handler outside signal context.
#include "platform/console.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/retry.h"

namespace platform {
namespace {

struct Interrupts {
  std::mutex mutex;
  std::function<void()> handler;
  bool watching = false;
};

Interrupts& GetInterrupts() {
  static Interrupts state;
  return state;
}

int g_pipe[2] = {-1, -1};

extern "C" void OnSignal(int signal) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signal);
  ssize_t ignored = ::write(g_pipe[1], &byte, 1);  // a full pipe already holds a wake-up
  (void)ignored;
  errno = saved;
}

void* Watch(void*) {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = common::RetryOnInterrupt([&] { return ::read(g_pipe[0], &byte, 1); });
    if (n <= 0) return nullptr;
    std::function<void()> handler;
    {
      Interrupts& state = GetInterrupts();
      std::lock_guard<std::mutex> lock(state.mutex);
      handler = state.handler;
    }
    if (handler) handler();
  }
}

bool StartWatching() {
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return false;
  ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The watcher itself takes no signals; they go to the program's threads.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  pthread_t thread;
  bool ok = pthread_create(&thread, &attr, &Watch, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (!ok) {
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
  }
  return ok;
}

}  // namespace

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int TerminalWidth() {
  struct winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void OnInterrupt(std::function<void()> handler) {
  Interrupts& state = GetInterrupts();
  std::lock_guard<std::mutex> lock(state.mutex);
  const bool install = static_cast<bool>(handler);
  state.handler = std::move(handler);
  if (install && !state.watching) {
    if (!StartWatching()) return;
    state.watching = true;
  }
  if (!state.watching) return;
  struct sigaction action{};
  sigemptyset(&action.sa_mask);
  if (install) {
    action.sa_handler = &OnSignal;
    action.sa_flags = SA_RESTART;
  } else {
    action.sa_handler = SIG_DFL;  // no handler: interrupts end the program again
  }
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace platform
