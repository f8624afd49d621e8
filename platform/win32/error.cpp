/*
 * Thin pass-throughs between the portable last-error calls and the Win32 thread's last error code.
 */
#include "platform/error.h"

#include "win32/win.h"

namespace platform {

uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(uint32_t code) { ::SetLastError(code); }

}  // namespace platform
