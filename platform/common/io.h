// The one primitive each side gives for the file and socket code written
// once in common/file.cpp and common/socket.cpp (the loops, the argument
// checks and the ownership of the handle), private to platform/.
#pragma once

#include <cstdint>

#include "common/handle.h"
#include "platform/testing.h"

namespace platform::common {

// ---------------------------------------------------------------- files

// Releases an open file handle: false with the Windows error number recorded.
bool CloseFileHandle(intptr_t handle);

struct FileHandleTraits {
  static constexpr intptr_t kInvalid = -1;  // INVALID_HANDLE_VALUE, or no descriptor
  static void Close(intptr_t handle) { CloseFileHandle(handle); }
};
using FileSlot = HandleSlot<FileHandleTraits>;

// One transfer of at most size bytes at the file position, or at *offset when
// offset is not null. *moved gets the count: 0 for a read at the end of the
// file. False with the Windows error number recorded.
bool ReadFileOnce(intptr_t handle, void* buffer, uint32_t size, const uint64_t* offset, uint32_t* moved);
bool WriteFileOnce(intptr_t handle, const void* data, uint32_t size, const uint64_t* offset, uint32_t* moved);

// False (with the error number the test chose) when a test has made this
// operation fail on this file; true where faults are not injected.
bool FileOperationAllowed(intptr_t handle, testing::FileOp op);

// The answer of a call on a File that is not open: false with 6
// (ERROR_INVALID_HANDLE).
bool NotOpen();

// ---------------------------------------------------------------- sockets

constexpr int kWsaFault = 10014;  // WSAEFAULT: a bad buffer or length

// Records the calling thread's socket error (WSASetLastError).
void SetSocketError(int wsaError);

// Releases an open socket: false with the socket error recorded.
bool CloseSocketHandle(intptr_t socket);

struct SocketHandleTraits {
  static constexpr intptr_t kInvalid = -1;  // INVALID_SOCKET, or no descriptor
  static void Close(intptr_t socket) { CloseSocketHandle(socket); }
};
using SocketSlot = HandleSlot<SocketHandleTraits>;

// One send or receive: the count moved, or -1 with the socket error
// recorded. A receive returns 0 when the peer has closed the connection;
// with dontWait it never blocks (-1 with WSAEWOULDBLOCK when nothing is
// there).
int SendOnce(intptr_t socket, const char* data, int size);
int ReceiveOnce(intptr_t socket, char* buffer, int size, bool dontWait);

// Waits up to timeoutMs until the socket has something to read (data, the
// peer's close or an error): 1, 0 on time-out, or -1 with the socket error
// recorded.
int WaitReadable(intptr_t socket, uint32_t timeoutMs);

}  // namespace platform::common
