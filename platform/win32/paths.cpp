// Paths and known folders on Windows: paths are used as they are.
#include "platform/paths.h"

#include <vector>

#include "platform/error.h"
#include "win32/win.h"

namespace platform {

// Both directions return the path unchanged, and MapsWindowsPaths is false, since a path here is
// already a Windows path.
std::string NativePath(std::string_view windowsPath) { return std::string(windowsPath); }
std::string WindowsPath(std::string_view nativePath) { return std::string(nativePath); }
bool MapsWindowsPaths() { return false; }

// There is never a prefix root here: it is empty, and SetPrefixRoot always fails.
std::string PrefixRoot() { return {}; }

bool SetPrefixRoot(std::string_view) {
  ::SetLastError(ERROR_NOT_SUPPORTED);  // Windows paths are the host's own
  return false;
}

// When the buffer is too small, GetSystemDirectoryA returns the size it needs, including the NUL,
// so any n at or above the buffer size grows the buffer and retries. A fitting result returns the
// length without the NUL, which is below the size.
std::string GetSystemDirectory() {
  std::vector<char> buffer(MAX_PATH + 1);
  for (;;) {
    UINT n = ::GetSystemDirectoryA(buffer.data(), static_cast<UINT>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(n + 1);
  }
}

// Same grow-and-retry protocol as GetSystemDirectory; the path GetTempPathA returns ends in a
// backslash.
std::string GetTempPath() {
  std::vector<char> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD n = ::GetTempPathA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return {};
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(n + 1);
  }
}

// Unknown enum values fail with ERROR_INVALID_PARAMETER. CSIDL_FLAG_CREATE makes the folder if it
// is missing. A failing HRESULT from the Win32 facility is turned back into its error code; any
// other becomes ERROR_PATH_NOT_FOUND.
bool GetKnownFolder(KnownFolder folder, std::string* out) {
  int csidl = 0;
  switch (folder) {
    case KnownFolder::kProgramFiles: csidl = CSIDL_PROGRAM_FILES; break;
    case KnownFolder::kLocalAppData: csidl = CSIDL_LOCAL_APPDATA; break;
    case KnownFolder::kAppData: csidl = CSIDL_APPDATA; break;
    case KnownFolder::kDesktop: csidl = CSIDL_DESKTOPDIRECTORY; break;
    case KnownFolder::kWindows: csidl = CSIDL_WINDOWS; break;
    default:
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return false;
  }
  char buffer[MAX_PATH + 1] = {};
  HRESULT hr = ::SHGetFolderPathA(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buffer);
  if (FAILED(hr)) {
    ::SetLastError(HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (out) *out = buffer;
  return true;
}

// IsWow64Process is looked up at run time, so a kernel32 without it gives ERROR_PROC_NOT_FOUND
// rather than a failed load; the result is true only for a 32-bit process on 64-bit Windows.
bool QueryWow64(bool* isWow64) {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  FARPROC proc = kernel ? ::GetProcAddress(kernel, "IsWow64Process") : nullptr;
  if (!proc) {
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  IsWow64ProcessFn isWow64Process;
  static_assert(sizeof(isWow64Process) == sizeof(proc));
  memcpy(&isWow64Process, &proc, sizeof(proc));
  BOOL wow = FALSE;
  if (!isWow64Process(::GetCurrentProcess(), &wow)) return false;
  if (isWow64) *isWow64 = wow != FALSE;
  return true;
}

// size goes in as the buffer's capacity and comes back as the number of characters copied, without
// the NUL.
bool GetComputerName(std::string* out) {
  char buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof(buffer);
  if (!::GetComputerNameA(buffer, &size)) return false;
  if (out) out->assign(buffer, size);
  return true;
}

}  // namespace platform
