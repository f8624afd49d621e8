// The parts of Socket that are the same on both sides: ownership of the
// socket, the argument checks, and the loop that sends a whole buffer with
// the side's single send (io.h).
#include "platform/socket.h"

#include "common/io.h"

namespace platform::net {

using common::SocketSlot;

namespace {

bool Refuse(int wsaError) {
  common::SetSocketError(wsaError);
  return false;
}

// The checks of a send or receive: false with the socket error recorded.
bool CheckTransfer(bool open, const void* buffer, int size) {
  if (!open) return Refuse(wsa::kNotSocket);
  if (size < 0 || (size > 0 && !buffer)) return Refuse(common::kWsaFault);
  return true;
}

}  // namespace

Socket::~Socket() { SocketSlot::Release(handle_); }

Socket::Socket(Socket&& other) noexcept : handle_(SocketSlot::Take(other.handle_)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  SocketSlot::MoveAssign(handle_, other.handle_);
  return *this;
}

int Socket::Send(const void* data, int size) {
  if (!CheckTransfer(IsOpen(), data, size)) return -1;
  // A blocking send returns when everything is queued, as Winsock's does; a
  // non-blocking one returns what went before the socket was full.
  const auto* p = static_cast<const char*>(data);
  int sent = 0;
  while (sent < size) {
    const int n = common::SendOnce(handle_, p + sent, size - sent);
    if (n < 0) {
      if (sent > 0 && LastSocketError() == wsa::kWouldBlock) break;
      return -1;
    }
    sent += n;
  }
  return sent;
}

int Socket::Receive(void* buffer, int size) {
  if (!CheckTransfer(IsOpen(), buffer, size)) return -1;
  return common::ReceiveOnce(handle_, static_cast<char*>(buffer), size, false);
}

int Socket::ReceiveWithTimeout(void* buffer, int size, uint32_t timeoutMs) {
  if (!CheckTransfer(IsOpen(), buffer, size)) return -1;
  const int ready = common::WaitReadable(handle_, timeoutMs);
  if (ready < 0) return -1;
  if (ready == 0) {
    common::SetSocketError(wsa::kTimedOut);
    return -1;
  }
  // Readable, closed or failed: one receive tells which, without blocking.
  const int n = common::ReceiveOnce(handle_, static_cast<char*>(buffer), size, true);
  if (n < 0 && LastSocketError() == wsa::kWouldBlock) {
    common::SetSocketError(wsa::kTimedOut);  // woken without data (another reader took it)
    return -1;
  }
  return n;
}

bool Socket::Close() {
  if (!IsOpen()) return Refuse(wsa::kNotSocket);
  return common::CloseSocketHandle(SocketSlot::Take(handle_));
}

}  // namespace platform::net
