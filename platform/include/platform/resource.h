// The resources a module carries inside its own file.
//
// Windows: the module's RC resources (FindResourceA, SizeofResource,
// LoadResource, LockResource). Linux: data linked into the program at build
// time. cmake/KovResources.cmake (kov_add_resources) assembles each file into
// a read-only section of the program (.incbin) and emits a table of
// LinkedResource rows under the C name kov_linked_resources; this service
// finds the program's table through a weak reference to that name, and a
// shared object's table through the loader.
#pragma once

#include <cstdint>

#include "platform/module.h"

namespace platform {

// One row of a program's table on Linux; a row with a null type ends it.
struct LinkedResource {
  const char* type;
  uint32_t id;
  const unsigned char* begin;
  const unsigned char* end;
};

// The bytes of the resource of the type (a name such as "ARCHIVE", compared
// without regard to case) and the numeric id in the module (null: the running
// program). False with 1813 (no resource of the type) or 1814 (none with the
// id). The bytes stay valid while the module is loaded.
bool FindResource(ModuleHandle module, const char* type, uint32_t id, const void** data, uint32_t* size);

}  // namespace platform
