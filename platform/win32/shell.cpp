// The shell and COM apartments on Windows.
#include "platform/shell.h"

#include "win32/win.h"

#include <objbase.h>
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

ComApartment::ComApartment() {
  // S_FALSE (already initialised on this thread) also needs its CoUninitialize.
  initialized_ = SUCCEEDED(::CoInitialize(nullptr));
}

ComApartment::~ComApartment() {
  if (initialized_) ::CoUninitialize();
}

}  // namespace platform
