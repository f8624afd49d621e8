// The shell: handing a program or a document to the system to start or open,
// message boxes, and the COM apartment of a thread.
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
//
// Linux has no shell that opens Windows documents: a file that is an
// executable program of this system is started (default verb or "open"; the
// parameters are split at blanks, double quotes group), detached from the
// caller; anything else fails with 1155 (no association), a missing file
// with 2.
bool ShellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                  std::string_view directory, int showCommand);

// StrFormatByteSizeW: a byte count in the shell's short form, three
// significant digits, truncated ("532 bytes", "1.30 KB", "22.9 KB",
// "2.28 MB", "2.23 GB"). Linux formats it the same way (with "." as the
// decimal separator).
std::wstring FormatByteSize(uint64_t bytes);

// MessageBoxA flags and results.
constexpr uint32_t kMbOk = 0x00000000u;
constexpr uint32_t kMbIconError = 0x00000010u;
constexpr uint32_t kMbIconInformation = 0x00000040u;
constexpr int kIdOk = 1;

// MessageBoxA without an owner window: the button the user chose. On Linux
// the caption and text go to standard error as one line and the result is
// kIdOk.
int MessageBox(std::string_view text, std::string_view caption, uint32_t flags);

// CoInitialize / CoUninitialize (or OleInitialize / OleUninitialize) for the
// calling thread around work that may load COM servers. Nothing to do on
// Linux.
class ComApartment {
 public:
  explicit ComApartment(bool ole = false);
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  int initialized_ = 0;  // 0 nothing to undo, 1 COM, 2 OLE
};

}  // namespace platform
