// The shell: handing a program or a document to the system to start or open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

constexpr int kSwHide = 0;
constexpr int kSwShowNormal = 1;

// ShellExecuteA(no owner, verb, file, parameters, directory, show command).
// An empty verb is the default verb. True when the shell started it (a result
// above 32); the program runs on its own, nobody waits for it.
bool ShellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                  std::string_view directory, int showCommand);

// StrFormatByteSizeW: a byte count in the shell's short form, three
// significant digits, truncated ("532 bytes", "1.30 KB", "22.9 KB",
// "2.28 MB", "2.23 GB"). Linux formats it the same way (with "." as the
// decimal separator).
std::wstring FormatByteSize(uint64_t bytes);

// CoInitialize / CoUninitialize for the calling thread around work that may
// load COM servers. Nothing to do on Linux.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialized_ = false;
};

}  // namespace platform
