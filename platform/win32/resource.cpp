// Resources on Windows: the module's RC resources.
#include "platform/resource.h"

#include "win32/win.h"

namespace platform {

// id is used as an integer resource name; type is passed as given. A zero-length resource succeeds
// with null data, while a non-empty one that cannot be locked fails. data points into the loaded
// module and is not copied.
bool FindResource(ModuleHandle module, const char* type, uint32_t id, const void** data, uint32_t* size) {
  HMODULE handle = static_cast<HMODULE>(module);
  HRSRC found = ::FindResourceA(handle, MAKEINTRESOURCEA(id), type);
  if (found == nullptr) return false;
  DWORD length = ::SizeofResource(handle, found);
  HGLOBAL loaded = ::LoadResource(handle, found);
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  if (bytes == nullptr && length > 0) return false;
  if (data) *data = bytes;
  if (size) *size = length;
  return true;
}

}  // namespace platform
