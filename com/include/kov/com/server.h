// The four exports of an in-process server (DllMain's part, DllGetClassObject,
// DllRegisterServer, DllUnregisterServer), for a module's table of classes.
#pragma once

#include <span>

#include "kov/com/object.h"
#include "kov/com/registry.h"

namespace kov::com {

struct ServerClass {
  const CLSID* clsid;
  ClassFactory::CreateFunction create;
  std::span<const RegistryRow> (*rows)();  // the class's registry keys
  Substitutions (*substitutions)();        // their placeholders
};

// DllMain: the module's instance at attachment; at an unload while the
// process goes on, the window classes of its controls go.
BOOL ServerDllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
// A class factory of a class of the table.
HRESULT ServerGetClassObject(std::span<const ServerClass> classes, REFCLSID clsid, REFIID iid, void** out);
// The classes' keys in table order, then the module's type library.
HRESULT ServerRegister(std::span<const ServerClass> classes);
// The classes' keys and the type library removed; the first failure is
// the result.
HRESULT ServerUnregister(std::span<const ServerClass> classes);

}  // namespace kov::com
