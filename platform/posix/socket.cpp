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

namespace platform::net {
namespace {

thread_local int t_lastSocketError = 0;

constexpr int kConnectTimeoutMs = 21000;

// Winsock numbers without a name in socket.h.
constexpr int kWsaAccess = 10013;
constexpr int kWsaFault = 10014;
constexpr int kWsaTooManySockets = 10024;
constexpr int kWsaAlready = 10037;
constexpr int kWsaMessageSize = 10040;
constexpr int kWsaAddressFamily = 10047;
constexpr int kWsaAddressInUse = 10048;
constexpr int kWsaAddressNotAvailable = 10049;
constexpr int kWsaNoBuffers = 10055;
constexpr int kWsaIsConnected = 10056;
constexpr int kWsaNoRecovery = 11003;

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

void Fail(int wsaError) { t_lastSocketError = wsaError; }
void FailErrno() { Fail(WsaFromErrno(errno)); }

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

int Fd(intptr_t handle) { return static_cast<int>(handle); }

// Milliseconds left until deadline, at least 0.
int MsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for events on fd until the deadline; EINTR restarts the wait with
// the time that is left. Returns poll's result (0 on time-out).
int PollUntil(int fd, short events, std::chrono::steady_clock::time_point deadline, short* revents) {
  for (;;) {
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, MsLeft(deadline));
    if (rc < 0 && errno == EINTR) continue;
    if (revents) *revents = p.revents;
    return rc;
  }
}

}  // namespace

int LastSocketError() { return t_lastSocketError; }

bool ResolveIPv4(std::string_view host, uint32_t* address) {
  if (!address) {
    Fail(kWsaFault);
    return false;
  }
  std::string name(host);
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
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr) {
      *address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      found = true;
      break;
    }
  }
  ::freeaddrinfo(list);
  if (!found) Fail(wsa::kNoData);
  return found;
}

Socket::~Socket() {
  if (IsOpen()) ::close(Fd(handle_));
}

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ::close(Fd(handle_));
    handle_ = other.handle_;
    other.handle_ = kInvalid;
  }
  return *this;
}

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
  int result = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      result = WsaFromErrno(errno);
    } else {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
      short revents = 0;
      int rc = PollUntil(fd, POLLOUT, deadline, &revents);
      if (rc == 0) {
        result = wsa::kTimedOut;
      } else if (rc < 0) {
        result = WsaFromErrno(errno);
      } else {
        int soError = 0;
        socklen_t len = sizeof soError;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
        result = WsaFromErrno(soError);
      }
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  if (result != 0) {
    Fail(result);
    return false;
  }
  return true;
}

int Socket::Send(const void* data, int size) {
  if (!IsOpen()) {
    Fail(wsa::kNotSocket);
    return -1;
  }
  if (size < 0 || (size > 0 && !data)) {
    Fail(kWsaFault);
    return -1;
  }
  // Winsock's blocking send returns when everything is queued; so do we.
  const auto* p = static_cast<const char*>(data);
  int sent = 0;
  while (sent < size) {
    ssize_t n = ::send(Fd(handle_), p + sent, static_cast<size_t>(size - sent), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (sent > 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // non-blocking: partial
      FailErrno();
      return -1;
    }
    sent += static_cast<int>(n);
  }
  return sent;
}

int Socket::Receive(void* buffer, int size) {
  if (!IsOpen()) {
    Fail(wsa::kNotSocket);
    return -1;
  }
  if (size < 0 || (size > 0 && !buffer)) {
    Fail(kWsaFault);
    return -1;
  }
  for (;;) {
    ssize_t n = ::recv(Fd(handle_), buffer, static_cast<size_t>(size), 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    FailErrno();
    return -1;
  }
}

int Socket::ReceiveWithTimeout(void* buffer, int size, uint32_t timeoutMs) {
  if (!IsOpen()) {
    Fail(wsa::kNotSocket);
    return -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  short revents = 0;
  int rc = PollUntil(Fd(handle_), POLLIN, deadline, &revents);
  if (rc < 0) {
    FailErrno();
    return -1;
  }
  if (rc == 0) {
    Fail(wsa::kTimedOut);
    return -1;
  }
  // Readable, closed or failed: one receive tells which, without blocking.
  for (;;) {
    ssize_t n = ::recv(Fd(handle_), buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      Fail(wsa::kTimedOut);  // woken without data (another reader took it)
      return -1;
    }
    FailErrno();
    return -1;
  }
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

void Socket::Shutdown() {
  if (IsOpen()) ::shutdown(Fd(handle_), SHUT_RDWR);
}

bool Socket::Close() {
  if (!IsOpen()) {
    Fail(wsa::kNotSocket);
    return false;
  }
  int fd = Fd(handle_);
  handle_ = kInvalid;
  if (::close(fd) != 0 && errno != EINTR) {
    FailErrno();
    return false;
  }
  return true;
}

}  // namespace platform::net
