// TCP sockets on Winsock.
#include "platform/socket.h"

#include <mutex>
#include <string>

#include "common/io.h"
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

bool Socket::SetNonBlocking(bool nonBlocking) {
  u_long mode = nonBlocking ? 1 : 0;
  // FIONBIO is an unsigned value that the header's long parameter takes as
  // it is.
  return ::ioctlsocket(S(handle_), static_cast<long>(FIONBIO), &mode) == 0;
}

void Socket::Shutdown() {
  if (IsOpen()) ::shutdown(S(handle_), SD_BOTH);
}

}  // namespace platform::net

namespace platform::common {

using net::S;

void SetSocketError(int wsaError) { ::WSASetLastError(wsaError); }

bool CloseSocketHandle(intptr_t socket) { return ::closesocket(S(socket)) == 0; }

int SendOnce(intptr_t socket, const char* data, int size) {
  const int n = ::send(S(socket), data, size, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

// After WaitReadable the receive does not block; dontWait needs nothing more.
int ReceiveOnce(intptr_t socket, char* buffer, int size, bool) {
  const int n = ::recv(S(socket), buffer, size, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

int WaitReadable(intptr_t socket, uint32_t timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(S(socket), &readable);
  timeval limit;
  limit.tv_sec = static_cast<long>(timeoutMs / 1000);
  limit.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
  const int ready = ::select(0, &readable, nullptr, nullptr, &limit);
  if (ready == SOCKET_ERROR) return -1;
  return ready == 0 ? 0 : 1;
}

}  // namespace platform::common
