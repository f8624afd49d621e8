// Modules on POSIX: shared objects through the dynamic loader. A module
// handle is the loader's handle of the object (its link map), so that the
// handle from Load and the one ModuleOfAddress finds for an address inside
// the same object are equal, as HMODULEs are.
#include "platform/module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/error.h"
#include "platform/paths.h"

namespace platform {
namespace {

// Why a path could not be loaded: 126 when it is not there (or something it
// needs is not), 193 when it is not an object this loader can use.
uint32_t LoadFailure(const std::string& native) {
  int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err::kModNotFound;
  unsigned char magic[4] = {};
  ssize_t n = ::read(fd, magic, sizeof magic);
  ::close(fd);
  bool elf = n == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
  return elf ? err::kModNotFound : err::kBadExeFormat;
}

std::string ExecutablePath() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

std::unique_ptr<Module> Module::Load(std::string_view path) {
  std::string native = NativePath(path);
  if (native.empty()) {
    SetLastError(err::kModNotFound);
    return nullptr;
  }
  // A bare name is looked for beside the caller first, as LoadLibrary looks in
  // the current folder; the loader itself only searches the system's folders.
  struct stat st{};
  if (native.find('/') == std::string::npos && ::stat(native.c_str(), &st) == 0) native = "./" + native;
  void* handle = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(LoadFailure(native));
    return nullptr;
  }
  return std::unique_ptr<Module>(new Module(handle));
}

// The loader already looks beside an object for what the object needs when
// the object says so ($ORIGIN); a path with a folder is loaded as it is.
std::unique_ptr<Module> Module::LoadWithAlteredSearchPath(std::string_view path) { return Load(path); }

Module::~Module() {
  if (handle_) ::dlclose(handle_);
}

void* Module::Find(const char* exportName) const {
  if (!handle_ || !exportName) {
    SetLastError(err::kProcNotFound);
    return nullptr;
  }
  ::dlerror();
  void* symbol = ::dlsym(handle_, exportName);
  if (!symbol) SetLastError(err::kProcNotFound);
  return symbol;
}

ModuleHandle ModuleOfAddress(const void* address) {
  Dl_info info{};
  if (!address || ::dladdr(address, &info) == 0) {
    SetLastError(err::kModNotFound);
    return nullptr;
  }
  // Look the object up without loading it again; the lookup's reference is
  // given back at once, the object stays as loaded as it was.
  void* handle = info.dli_fname ? ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD) : nullptr;
  if (handle) {
    ::dlclose(handle);
    return handle;
  }
  // The program itself is known to the loader under no name.
  handle = ::dlopen(nullptr, RTLD_LAZY);
  if (handle) ::dlclose(handle);
  return handle;
}

std::string GetModuleFileName(ModuleHandle module) {
  std::string native;
  if (module) {
    struct link_map* map = nullptr;
    if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) {
      SetLastError(err::kModNotFound);
      return {};
    }
    if (map->l_name && *map->l_name) {
      char* real = ::realpath(map->l_name, nullptr);
      native = real ? real : map->l_name;
      std::free(real);
    }
  }
  if (native.empty()) native = ExecutablePath();
  if (native.empty()) {
    SetLastError(err::kModNotFound);
    return {};
  }
  return WindowsPath(native);
}

}  // namespace platform
