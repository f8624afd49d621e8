// TCP sockets in the shape of the Winsock calls the range workers make.
// Failures record a Winsock error number, read with LastSocketError.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::net {

namespace wsa {
constexpr int kInterrupted = 10004;    // WSAEINTR
constexpr int kWouldBlock = 10035;     // WSAEWOULDBLOCK
constexpr int kInvalidArgument = 10022;
constexpr int kNotSocket = 10038;
constexpr int kNetDown = 10050;
constexpr int kNetUnreachable = 10051;
constexpr int kConnectionAborted = 10053;
constexpr int kConnectionReset = 10054;
constexpr int kNotConnected = 10057;
constexpr int kShutdown = 10058;
constexpr int kTimedOut = 10060;
constexpr int kConnectionRefused = 10061;
constexpr int kHostUnreachable = 10065;
constexpr int kHostNotFound = 11001;   // WSAHOST_NOT_FOUND
constexpr int kTryAgain = 11002;       // WSATRY_AGAIN
constexpr int kNoData = 11004;         // WSANO_DATA
}  // namespace wsa

// The calling thread's last socket error (WSAGetLastError).
int LastSocketError();

// gethostbyname: the first IPv4 address of the host, in network byte order.
bool ResolveIPv4(std::string_view host, uint32_t* address);

// One IPv4 TCP socket. Move-only; closed on destruction.
class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool Create();
  bool IsOpen() const { return handle_ != kInvalid; }
  bool Connect(uint32_t address, uint16_t port);  // address in network byte order
  // send / recv: the count moved; -1 on failure (with LastSocketError). recv
  // returns 0 when the peer closed the connection; on a non-blocking socket
  // with nothing to read it returns -1 with WSAEWOULDBLOCK.
  int Send(const void* data, int size);
  int Receive(void* buffer, int size);
  // Waits up to timeoutMs for data, then receives once; -1 with WSAETIMEDOUT
  // when nothing arrived in time. Works in blocking and non-blocking mode.
  int ReceiveWithTimeout(void* buffer, int size, uint32_t timeoutMs);
  // ioctlsocket(FIONBIO).
  bool SetNonBlocking(bool nonBlocking);
  // Thread-safe: ends the connection in both directions so that a receive
  // blocked on another thread returns at once. The socket stays allocated
  // until Close.
  void Shutdown();
  bool Close();

 private:
  static constexpr intptr_t kInvalid = -1;
  intptr_t handle_ = kInvalid;
};

}  // namespace platform::net
