// What the system tells about itself: the current time and its version.
#pragma once

#include <cstdint>

namespace platform {

// SYSTEMTIME.
struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;      // 1-12
  uint16_t dayOfWeek = 0;  // 0 = Sunday
  uint16_t day = 0;        // 1-31
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// GetSystemTime: the current time in UTC.
SystemTime GetSystemTime();

// GetVersionExA: the system's major and minor version numbers. On Linux the
// kernel's release numbers (there is no Windows version to give).
bool GetOsVersion(uint32_t* major, uint32_t* minor);

}  // namespace platform
