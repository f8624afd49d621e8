// The time and the system's version on Windows.
#include "platform/system.h"

#include "win32/win.h"

namespace platform {

// GetSystemTime gives UTC, not local time; dayOfWeek counts from 0 for Sunday.
SystemTime GetSystemTime() {
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  SystemTime out;
  out.year = now.wYear;
  out.month = now.wMonth;
  out.dayOfWeek = now.wDayOfWeek;
  out.day = now.wDay;
  out.hour = now.wHour;
  out.minute = now.wMinute;
  out.second = now.wSecond;
  out.milliseconds = now.wMilliseconds;
  return out;
}

// dwOSVersionInfoSize must be set before the call. The version reported can depend on the
// program's manifest rather than the running system.
bool GetOsVersion(uint32_t* major, uint32_t* minor) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!::GetVersionExA(&info)) return false;
  if (major) *major = info.dwMajorVersion;
  if (minor) *minor = info.dwMinorVersion;
  return true;
}

}  // namespace platform
