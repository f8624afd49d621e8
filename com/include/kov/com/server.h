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

// The placeholders of a control's registry rows: %MODULE% (this module's
// path), %CLSID%, %LIBID% (braced texts) and %OLEMISC% (the status in
// decimal).
Substitutions ControlSubstitutions(const char* clsid, const char* libid, DWORD miscStatus);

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

// Defines DllMain and the four server exports of a module whose classes
// are the ServerClass array (or span) given.
#define KOV_COM_SERVER_EXPORTS(classes)                                                  \
  extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {    \
    return ::kov::com::ServerDllMain(instance, reason, reserved);                        \
  }                                                                                      \
  STDAPI DllCanUnloadNow() { return ::kov::com::Module::CanUnloadNow(); }                \
  STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {                    \
    return ::kov::com::ServerGetClassObject(classes, clsid, iid, out);                   \
  }                                                                                      \
  STDAPI DllRegisterServer() { return ::kov::com::ServerRegister(classes); }             \
  STDAPI DllUnregisterServer() { return ::kov::com::ServerUnregister(classes); }
