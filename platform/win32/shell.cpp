// The shell, message boxes and COM apartments on Windows.
#include "platform/shell.h"

#include "win32/win.h"

#include <objbase.h>
#include <ole2.h>
#include <shlwapi.h>

#include <string>

namespace platform {
namespace {

// Null for an empty text, as the shell takes "none".
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

bool ShellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                  std::string_view directory, int showCommand) {
  std::string v(verb), f(file), p(parameters), d(directory);
  ::SetLastError(ERROR_SUCCESS);
  HINSTANCE result = ::ShellExecuteA(nullptr, OrNull(v), f.c_str(), OrNull(p), OrNull(d), showCommand);
  const INT_PTR code = reinterpret_cast<INT_PTR>(result);
  if (code > 32) return true;
  // The shell's own codes (2 file not found, 5 access denied, ...) are error
  // numbers too; a more precise last error wins.
  if (::GetLastError() == ERROR_SUCCESS) ::SetLastError(code > 0 ? static_cast<DWORD>(code) : ERROR_INVALID_FUNCTION);
  return false;
}

std::wstring FormatByteSize(uint64_t bytes) {
  wchar_t text[256] = {};
  if (!::StrFormatByteSizeW(static_cast<LONGLONG>(bytes), text, 256)) return {};
  return text;
}

int MessageBox(std::string_view text, std::string_view caption, uint32_t flags) {
  return ::MessageBoxA(nullptr, std::string(text).c_str(), std::string(caption).c_str(), flags);
}

ComApartment::ComApartment(bool ole) {
  // S_FALSE (already initialised on this thread) also needs its uninitialise.
  if (SUCCEEDED(ole ? ::OleInitialize(nullptr) : ::CoInitialize(nullptr))) initialized_ = ole ? 2 : 1;
}

ComApartment::~ComApartment() {
  if (initialized_ == 2) {
    ::OleUninitialize();
  } else if (initialized_ == 1) {
    ::CoUninitialize();
  }
}

}  // namespace platform
