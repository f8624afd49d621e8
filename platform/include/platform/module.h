// Modules: loading libraries, finding exports, the running module's file name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// HMODULE / HINSTANCE. Null names the program's own executable.
using ModuleHandle = void*;

class Module {
 public:
  // LoadLibraryA. Null (with an error number) when it cannot be loaded.
  static std::unique_ptr<Module> Load(std::string_view path);
  // LoadLibraryExA with LOAD_WITH_ALTERED_SEARCH_PATH: what the library
  // needs is looked for in the library's own folder first.
  static std::unique_ptr<Module> LoadWithAlteredSearchPath(std::string_view path);
  ~Module();  // FreeLibrary
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  // GetProcAddress by name; null when the module has no such export.
  void* Find(const char* exportName) const;
  ModuleHandle Handle() const { return handle_; }

 private:
  explicit Module(ModuleHandle handle) : handle_(handle) {}
  ModuleHandle handle_;
};

// The module that contains the given address (GetModuleHandleExA with
// FROM_ADDRESS): a library uses it to find itself.
ModuleHandle ModuleOfAddress(const void* address);

// GetModuleFileNameA: the full Windows path of the module's file (null: the
// running program).
std::string GetModuleFileName(ModuleHandle module = nullptr);

}  // namespace platform
