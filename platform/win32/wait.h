// Waiting on Windows handles, private to platform/win32.
#pragma once

#include "platform/thread.h"
#include "win32/win.h"

namespace platform::win32 {

// WaitForSingleObject with the seam's results. While a PumpWait lives on the
// calling thread, the wait also ends (with kTimeout) as soon as a message is
// in the thread's queue (MsgWaitForMultipleObjectsEx): WaitWithMessagePump
// waits for an Event or a Thread that way and dispatches in between.
WaitResult WaitHandle(HANDLE handle, uint32_t timeoutMs);

class PumpWait {
 public:
  PumpWait();
  ~PumpWait();
  PumpWait(const PumpWait&) = delete;
  PumpWait& operator=(const PumpWait&) = delete;

 private:
  bool old_;
};

}  // namespace platform::win32
