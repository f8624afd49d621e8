// TCP sockets on BSD sockets, with Winsock's error numbers.
//
// Differences from Winsock that callers can see are kept small:
// - a blocking Connect gives up after kConnectTimeoutMs (about what Windows'
//   three SYN retries take), so an unreachable host does not hold a worker for
//   minutes; a non-blocking one answers WSAEWOULDBLOCK like Winsock;
// - Send never raises SIGPIPE;
// - Shutdown wakes a receive blocked on another thread, which then returns 0.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "common/io.h"
#include "common/retry.h"
#include "posix/errno_map.h"

namespace platform::net {
namespace {

using common::RetryOnInterrupt;

// Kept per thread, like Winsock's last error: only failure paths write it, through Fail, and
// success never clears it, so LastSocketError returns the latest failure on the calling thread.
thread_local int t_lastSocketError = 0;

// 21 seconds, applied only to a blocking Connect and counted from when connect reports the attempt
// is still in progress.
constexpr int kConnectTimeoutMs = 21000;

using common::kWsaFault;
// The Winsock numbers socket.h does not name.
using posix::kWsaAccess;
using posix::kWsaTooManySockets;
using posix::kWsaAlready;
using posix::kWsaMessageSize;
using posix::kWsaAddressFamily;
using posix::kWsaAddressInUse;
using posix::kWsaAddressNotAvailable;
using posix::kWsaNoBuffers;
using posix::kWsaIsConnected;
using posix::kWsaNoRecovery;

// Errno 0 gives 0, so Connect can pass SO_ERROR straight through. Any errno not listed becomes
// kInvalidArgument, so unrelated errors can share that code. The EAGAIN case is compiled only
// where it differs from EWOULDBLOCK, since two equal case labels would not compile.
int WsaFromErrno(int e) {
  switch (e) {
    case 0: return 0;
    case EINTR: return wsa::kInterrupted;
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EWOULDBLOCK: return wsa::kWouldBlock;
    case EINPROGRESS: return wsa::kWouldBlock;  // what Winsock's connect reports
    case EALREADY: return kWsaAlready;
    case EBADF:
    case ENOTSOCK: return wsa::kNotSocket;
    case EINVAL: return wsa::kInvalidArgument;
    case EACCES:
    case EPERM: return kWsaAccess;
    case EFAULT: return kWsaFault;
    case EMFILE:
    case ENFILE: return kWsaTooManySockets;
    case EMSGSIZE: return kWsaMessageSize;
    case EAFNOSUPPORT: return kWsaAddressFamily;
    case EADDRINUSE: return kWsaAddressInUse;
    case EADDRNOTAVAIL: return kWsaAddressNotAvailable;
    case ENETDOWN: return wsa::kNetDown;
    case ENETUNREACH: return wsa::kNetUnreachable;
    case ECONNABORTED: return wsa::kConnectionAborted;
    case ECONNRESET:
    case EPIPE: return wsa::kConnectionReset;
    case ENOBUFS:
    case ENOMEM: return kWsaNoBuffers;
    case EISCONN: return kWsaIsConnected;
    case ENOTCONN: return wsa::kNotConnected;
    case ESHUTDOWN: return wsa::kShutdown;
    case ETIMEDOUT: return wsa::kTimedOut;
    case ECONNREFUSED: return wsa::kConnectionRefused;
    case EHOSTUNREACH:
    case EHOSTDOWN: return wsa::kHostUnreachable;
    default: return wsa::kInvalidArgument;
  }
}

// FailErrno reads errno when called, so it has to run before any other call that could change
// errno.
void Fail(int wsaError) { t_lastSocketError = wsaError; }
void FailErrno() { Fail(WsaFromErrno(errno)); }

// EAI_SYSTEM defers to errno. Any code not listed is reported as host-not-found.
int WsaFromGai(int rc) {
  switch (rc) {
    case EAI_NONAME: return wsa::kHostNotFound;
    case EAI_AGAIN: return wsa::kTryAgain;
    case EAI_FAIL: return kWsaNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA: return wsa::kNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return wsa::kNoData;
#endif
    case EAI_FAMILY: return wsa::kNoData;
    case EAI_MEMORY: return kWsaNoBuffers;
    case EAI_SYSTEM: return WsaFromErrno(errno);
    default: return wsa::kHostNotFound;
  }
}

// Handles are descriptors widened to intptr_t; this narrows them back.
int Fd(intptr_t handle) { return static_cast<int>(handle); }

// Milliseconds left until deadline, at least 0.
int MsLeft(std::chrono::steady_clock::time_point deadline) {
  // Rounds down, so 0.9 ms left gives 0 and poll only checks once without waiting.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for events on fd until the deadline; EINTR restarts the wait with
// the time that is left. Returns poll's result (0 on time-out).
int PollUntil(int fd, short events, std::chrono::steady_clock::time_point deadline, short* revents) {
  pollfd p{fd, events, 0};
  // Each retry clears revents and recomputes the time left, so an interruption never stretches the
  // total wait past the deadline.
  const int rc = common::RetryOnInterrupt([&] {
    p.revents = 0;
    return ::poll(&p, 1, MsLeft(deadline));
  });
  if (revents) *revents = p.revents;
  return rc;
}

}  // namespace

int LastSocketError() { return t_lastSocketError; }

// The address is written in network byte order, as s_addr holds it, which is the form Connect
// expects.
bool ResolveIPv4(std::string_view host, uint32_t* address) {
  if (!address) {
    Fail(kWsaFault);
    return false;
  }
  std::string name(host);
  // c_str would cut a name at an embedded NUL and look up a different host, so such names are
  // rejected.
  if (name.empty() || name.find('\0') != std::string::npos) {
    Fail(wsa::kHostNotFound);
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    Fail(WsaFromGai(rc));
    return false;
  }
  bool found = false;
  // Only the first IPv4 entry is used. Later ones, for example extra A records, are ignored.
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr) {
      *address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      found = true;
      break;
    }
  }
  ::freeaddrinfo(list);
  // A successful lookup that has no IPv4 entry reports no-data.
  if (!found) Fail(wsa::kNoData);
  return found;
}

// Any socket already open is closed first. SOCK_CLOEXEC keeps the descriptor from being inherited
// across exec.
bool Socket::Create() {
  if (IsOpen()) Close();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    FailErrno();
    return false;
  }
  handle_ = fd;
  return true;
}

bool Socket::Connect(uint32_t address, uint16_t port) {
  if (!IsOpen()) {
    Fail(wsa::kNotSocket);
    return false;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  const int fd = Fd(handle_);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) {
    FailErrno();
    return false;
  }
  if (flags & O_NONBLOCK) {
    // The caller asked for non-blocking: Winsock answers WSAEWOULDBLOCK.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
    FailErrno();
    return false;
  }
  // Blocking connect with our own time-out: connect non-blocking, wait for
  // the outcome, restore blocking mode.
  if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    FailErrno();
    return false;
  }
  // Holds a Winsock code, where 0 means connected. Each path sets it once, so the restore step
  // below runs whatever the outcome.
  int result = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    // An interrupted connect keeps going in the kernel, so EINTR is waited on like EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) {
      result = WsaFromErrno(errno);
    } else {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
      short revents = 0;
      // POLLOUT is raised both on success and on failure. SO_ERROR then tells the two apart, and 0
      // maps to 0.
      int rc = PollUntil(fd, POLLOUT, deadline, &revents);
      if (rc == 0) {
        result = wsa::kTimedOut;
      } else if (rc < 0) {
        result = WsaFromErrno(errno);
      } else {
        int soError = 0;
        socklen_t len = sizeof soError;
        // If getsockopt itself fails, its errno becomes the result.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
        result = WsaFromErrno(soError);
      }
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  // Blocking mode has already been restored by this point, so a failed or timed-out connect leaves
  // the socket as the caller set it.
  if (result != 0) {
    Fail(result);
    return false;
  }
  return true;
}

bool Socket::SetNonBlocking(bool nonBlocking) {
  if (!IsOpen()) {
    Fail(wsa::kNotSocket);
    return false;
  }
  int flags = ::fcntl(Fd(handle_), F_GETFL);
  if (flags < 0 || ::fcntl(Fd(handle_), F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) < 0) {
    FailErrno();
    return false;
  }
  return true;
}

// SHUT_RDWR makes a recv blocked on another thread return 0. Errors are not reported and the last
// error is left unchanged.
void Socket::Shutdown() {
  if (IsOpen()) ::shutdown(Fd(handle_), SHUT_RDWR);
}

}  // namespace platform::net

namespace platform::common {

using net::Fail;
using net::FailErrno;
using net::Fd;
using net::PollUntil;

void SetSocketError(int wsaError) { Fail(wsaError); }

// EINTR counts as success because the descriptor is already gone. Closing again could close a
// number another thread has just reused.
bool CloseSocketHandle(intptr_t socket) {
  if (::close(Fd(socket)) != 0 && errno != EINTR) {  // the descriptor is released even then
    FailErrno();
    return false;
  }
  return true;
}

int SendOnce(intptr_t socket, const char* data, int size) {
  // MSG_NOSIGNAL turns a broken connection into EPIPE, which maps to kConnectionReset, instead of
  // a SIGPIPE that would end the process.
  const ssize_t n = RetryOnInterrupt([&] { return ::send(Fd(socket), data, static_cast<size_t>(size), MSG_NOSIGNAL); });
  if (n < 0) {
    FailErrno();
    return -1;
  }
  return static_cast<int>(n);
}

// MSG_DONTWAIT makes only this call non-blocking and leaves the socket's mode alone. A return of 0
// means the peer closed the connection or Shutdown ran.
int ReceiveOnce(intptr_t socket, char* buffer, int size, bool dontWait) {
  const ssize_t n = RetryOnInterrupt(
      [&] { return ::recv(Fd(socket), buffer, static_cast<size_t>(size), dontWait ? MSG_DONTWAIT : 0); });
  if (n < 0) {
    FailErrno();
    return -1;
  }
  return static_cast<int>(n);
}

// Returns 1 for any reported event, including error or hang-up, which poll always reports; the
// next receive then shows which one it was. A timeout of 0 checks once and returns at once.
int WaitReadable(intptr_t socket, uint32_t timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  short revents = 0;
  const int rc = PollUntil(Fd(socket), POLLIN, deadline, &revents);
  if (rc < 0) {
    FailErrno();
    return -1;
  }
  return rc == 0 ? 0 : 1;
}

}  // namespace platform::common
