// TCP sockets on Winsock.
#include "platform/socket.h"

#include <mutex>
#include <string>

#include "win32/win.h"

namespace platform::net {
namespace {

// WSAStartup once for the process; the library stays up until it ends.
void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

SOCKET S(intptr_t handle) { return static_cast<SOCKET>(handle); }

}  // namespace

int LastSocketError() { return ::WSAGetLastError(); }

bool ResolveIPv4(std::string_view host, uint32_t* address) {
  StartWinsock();
  if (host.empty()) {  // gethostbyname would give this machine's own address
    ::WSASetLastError(WSAHOST_NOT_FOUND);
    return false;
  }
  hostent* entry = ::gethostbyname(std::string(host).c_str());
  if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list || !entry->h_addr_list[0]) {
    if (entry) ::WSASetLastError(WSANO_DATA);
    return false;
  }
  in_addr first;
  memcpy(&first, entry->h_addr_list[0], sizeof(first));
  if (address) *address = first.s_addr;
  return true;
}

Socket::~Socket() {
  if (IsOpen()) ::closesocket(S(handle_));
}

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ::closesocket(S(handle_));
    handle_ = other.handle_;
    other.handle_ = kInvalid;
  }
  return *this;
}

bool Socket::Create() {
  StartWinsock();
  if (IsOpen()) Close();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  handle_ = static_cast<intptr_t>(s);
  return true;
}

bool Socket::Connect(uint32_t address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(port);
  return ::connect(S(handle_), reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0;
}

int Socket::Send(const void* data, int size) { return ::send(S(handle_), static_cast<const char*>(data), size, 0); }

int Socket::Receive(void* buffer, int size) { return ::recv(S(handle_), static_cast<char*>(buffer), size, 0); }

int Socket::ReceiveWithTimeout(void* buffer, int size, uint32_t timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(S(handle_), &readable);
  timeval limit;
  limit.tv_sec = static_cast<long>(timeoutMs / 1000);
  limit.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
  int ready = ::select(0, &readable, nullptr, nullptr, &limit);
  if (ready == SOCKET_ERROR) return -1;
  if (ready == 0) {
    ::WSASetLastError(WSAETIMEDOUT);
    return -1;
  }
  return Receive(buffer, size);
}

bool Socket::SetNonBlocking(bool nonBlocking) {
  u_long mode = nonBlocking ? 1 : 0;
  return ::ioctlsocket(S(handle_), FIONBIO, &mode) == 0;
}

void Socket::Shutdown() {
  if (IsOpen()) ::shutdown(S(handle_), SD_BOTH);
}

bool Socket::Close() {
  if (!IsOpen()) {
    ::WSASetLastError(WSAENOTSOCK);
    return false;
  }
  SOCKET s = S(handle_);
  handle_ = kInvalid;
  return ::closesocket(s) == 0;
}

}  // namespace platform::net
