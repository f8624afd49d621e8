// The time and the system's version on Linux.
#include "platform/system.h"

#include <sys/utsname.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "posix/errno_map.h"

namespace platform {

// Reads the wall clock once and converts it to UTC calendar fields. tm_year counts from 1900 and
// tm_mon from 0, so both need an offset.
SystemTime GetSystemTime() {
  struct timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm parts{};
  ::gmtime_r(&now.tv_sec, &parts);
  SystemTime out;
  out.year = static_cast<uint16_t>(parts.tm_year + 1900);
  out.month = static_cast<uint16_t>(parts.tm_mon + 1);
  out.dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
  out.day = static_cast<uint16_t>(parts.tm_mday);
  out.hour = static_cast<uint16_t>(parts.tm_hour);
  out.minute = static_cast<uint16_t>(parts.tm_min);
  // A leap second is shown as the second before it, as Windows never has 60.
  out.second = static_cast<uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  // The nanosecond part is cut down, not rounded: 999,999,999 ns gives 999, never 1000.
  out.milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
  return out;
}

// Returns the first two numbers of the kernel release string as major and minor. Either output
// pointer may be null to skip it.
bool GetOsVersion(uint32_t* major, uint32_t* minor) {
  struct utsname name{};
  if (::uname(&name) != 0) {
    posix::SetLastErrorFromErrno(errno);
    return false;
  }
  char* rest = nullptr;
  unsigned long first = std::strtoul(name.release, &rest, 10);
  // If the first number is not followed by a dot, minor is 0.
  unsigned long second = (rest && *rest == '.') ? std::strtoul(rest + 1, nullptr, 10) : 0;
  if (major) *major = static_cast<uint32_t>(first);
  if (minor) *minor = static_cast<uint32_t>(second);
  return true;
}

}  // namespace platform
