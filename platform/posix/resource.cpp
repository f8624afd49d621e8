// Resources on Linux: the table of data linked into a module at build time
// (cmake/KovResources.cmake).
#include "platform/resource.h"

#include <dlfcn.h>
#include <strings.h>

#include "platform/error.h"

// The running program's table, when it carries one.
extern "C" const platform::LinkedResource kov_linked_resources[] __attribute__((weak));

namespace platform {
namespace {

constexpr char kTableName[] = "kov_linked_resources";

const LinkedResource* TableOf(ModuleHandle module) {
  if (module == nullptr) return kov_linked_resources;
  // A shared object's own table; the program's handle gives the program's.
  void* program = ::dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
  if (program) ::dlclose(program);
  if (module == program) return kov_linked_resources;
  ::dlerror();
  return static_cast<const LinkedResource*>(::dlsym(module, kTableName));
}

}  // namespace

bool FindResource(ModuleHandle module, const char* type, uint32_t id, const void** data, uint32_t* size) {
  const LinkedResource* row = type ? TableOf(module) : nullptr;
  bool typeSeen = false;
  for (; row != nullptr && row->type != nullptr; ++row) {
    if (::strcasecmp(row->type, type) != 0) continue;
    typeSeen = true;
    if (row->id != id) continue;
    if (data) *data = row->begin;
    if (size) *size = static_cast<uint32_t>(row->end - row->begin);
    return true;
  }
  SetLastError(typeSeen ? err::kResourceNameNotFound : err::kResourceTypeNotFound);
  return false;
}

}  // namespace platform
