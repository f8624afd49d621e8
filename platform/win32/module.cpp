// Modules on LoadLibraryA / GetProcAddress.
#include "platform/module.h"

#include <cstring>
#include <vector>

#include "platform/error.h"
#include "win32/win.h"

namespace platform {

// Loads the library by a NUL-terminated copy of the path. On failure it returns null and leaves
// the last error as LoadLibraryA set it.
std::unique_ptr<Module> Module::Load(std::string_view path) {
  HMODULE handle = ::LoadLibraryA(std::string(path).c_str());
  if (!handle) return nullptr;
  return std::unique_ptr<Module>(new Module(handle));
}

// With LOAD_WITH_ALTERED_SEARCH_PATH and an absolute path, the DLLs this module depends on are
// searched for first in that module's own directory, not the program's.
std::unique_ptr<Module> Module::LoadWithAlteredSearchPath(std::string_view path) {
  HMODULE handle = ::LoadLibraryExA(std::string(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!handle) return nullptr;
  return std::unique_ptr<Module>(new Module(handle));
}

// Freeing the library here invalidates every address that Find returned from it.
Module::~Module() {
  if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

// The function pointer is copied bitwise into a void*, with the static_assert guarding the sizes,
// because a cast between function and object pointers is not portable C++. A missing export gives
// null.
void* Module::Find(const char* exportName) const {
  FARPROC proc = ::GetProcAddress(static_cast<HMODULE>(handle_), exportName);
  void* address = nullptr;
  static_assert(sizeof(address) == sizeof(proc));
  std::memcpy(&address, &proc, sizeof(proc));
  return address;
}

ModuleHandle ModuleOfAddress(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module)) {
    return nullptr;
  }
  return module;
}

// A truncated result fills the whole buffer, so n equal to the size means "try again": 261 bytes,
// then 522, and so on. Only n below the size is a complete name; n of 0 is failure and gives an
// empty string.
std::string GetModuleFileName(ModuleHandle module) {
  std::vector<char> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD n = ::GetModuleFileNameA(static_cast<HMODULE>(module), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);  // cut short: try a larger buffer
  }
}

}  // namespace platform
