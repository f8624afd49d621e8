#include "platform/shell.h"

#include <cstdio>

#include "platform/error.h"

namespace platform {

bool ShellExecute(std::string_view, std::string_view, std::string_view, std::string_view, int) {
  // The system hands Windows programs and documents to the Windows shell;
  // there is none here.
  SetLastError(err::kFileNotFound);
  return false;
}

std::wstring FormatByteSize(uint64_t bytes) {
  char text[64];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else {
    // The unit is the largest power of 1024 that leaves at least 1 (below
    // 1000 units the next one is used: 1000 KB is 0.97 MB); three digits
    // are shown, cut off, not rounded.
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    unsigned unit = 0;
    unsigned __int128 scale = 1024;
    while (unit + 1 < sizeof kUnits / sizeof kUnits[0] && bytes >= 1000 * scale) {
      scale *= 1024;
      ++unit;
    }
    const unsigned __int128 hundredths = static_cast<unsigned __int128>(bytes) * 100 / scale;
    const auto whole = static_cast<unsigned long long>(hundredths / 100);
    const auto fraction = static_cast<unsigned>(hundredths % 100);
    if (whole < 10)
      std::snprintf(text, sizeof text, "%llu.%02u %s", whole, fraction, kUnits[unit]);
    else if (whole < 100)
      std::snprintf(text, sizeof text, "%llu.%u %s", whole, fraction / 10, kUnits[unit]);
    else
      std::snprintf(text, sizeof text, "%llu %s", whole, kUnits[unit]);
  }
  return std::wstring(text, text + std::char_traits<char>::length(text));
}

ComApartment::ComApartment() = default;
ComApartment::~ComApartment() = default;

}  // namespace platform
