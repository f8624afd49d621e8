// File version resources on version.dll.
#include "platform/version.h"

#include <string>

#include "win32/win.h"

namespace platform {

// Returns the byte size of the version block, or 0 if the file has none or cannot be read.
// Allocate that many bytes and pass them to GetFileVersionInfo.
uint32_t GetFileVersionInfoSize(std::string_view path) {
  DWORD ignored = 0;
  return ::GetFileVersionInfoSizeA(std::string(path).c_str(), &ignored);
}

bool GetFileVersionInfo(std::string_view path, uint32_t size, void* block) {
  return ::GetFileVersionInfoA(std::string(path).c_str(), 0, size, block) != FALSE;
}

// value points into block, so block must outlive it; subBlock "\\" selects the fixed version
// information.
bool VerQueryValue(const void* block, std::string_view subBlock, const void** value, uint32_t* length) {
  void* found = nullptr;
  UINT size = 0;
  if (!::VerQueryValueA(block, std::string(subBlock).c_str(), &found, &size)) return false;
  if (value) *value = found;
  if (length) *length = size;
  return true;
}

}  // namespace platform
