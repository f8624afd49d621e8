/*
 * Provides the DLL entry points of a COM server over a table of ServerClass entries. ServerDllMain
 * records the module handle that Module::FileName and the type library code rely on.
 * ServerGetClassObject hands out a fresh ClassFactory for a matching CLSID. ServerRegister and
 * ServerUnregister apply each class's registry rows, then register or unregister the module's type
 * library.
 */
#include "kov/com/server.h"

#include <new>
#include <string>

#include "kov/com/control.h"
#include "kov/com/typelib.h"

namespace kov::com {

// Fills the MODULE, CLSID, LIBID and OLEMISC placeholders of registry rows; miscStatus is written
// in decimal.
Substitutions ControlSubstitutions(const char* clsid, const char* libid, DWORD miscStatus) {
  return {{"MODULE", Module::FileName()},
          {"CLSID", Widen(clsid)},
          {"LIBID", Widen(libid)},
          {"OLEMISC", std::to_wstring(miscStatus)}};
}

BOOL ServerDllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    Module::SetInstance(instance);
    ::DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // Unloaded while the process goes on: the window classes must not
    // outlive their procedure.
    Control::UnregisterWindowClasses();
  }
  return TRUE;
}

HRESULT ServerGetClassObject(std::span<const ServerClass> classes, REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (const ServerClass& c : classes) {
    // The first class with an equal CLSID is served; no match gives CLASS_E_CLASSNOTAVAILABLE.
    if (!::IsEqualCLSID(clsid, *c.clsid)) continue;
    auto* factory = new (std::nothrow) ClassFactory(c.create);
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ServerRegister(std::span<const ServerClass> classes) {
  for (const ServerClass& c : classes) {
    const HRESULT hr = RegisterRows(HKEY_CLASSES_ROOT, c.rows(), c.substitutions());
    // Registration stops at the first failing class; the type library is registered only when
    // every class succeeded.
    if (FAILED(hr)) return hr;
  }
  return RegisterModuleTypeLib();
}

HRESULT ServerUnregister(std::span<const ServerClass> classes) {
  HRESULT result = S_OK;
  for (const ServerClass& c : classes) {
    const HRESULT hr = UnregisterRows(HKEY_CLASSES_ROOT, c.rows(), c.substitutions());
    // Unregistration continues past failures and keeps the first one.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  const HRESULT library = UnregisterModuleTypeLib();
  // The type library is unregistered in every case, but its result counts only when all classes
  // succeeded.
  return FAILED(result) ? result : library;
}

}  // namespace kov::com
