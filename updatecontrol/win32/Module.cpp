// Automation.dll as an in-process COM server: the module, its one class and
// the four server exports.
#include "KOVInstallerControl.h"
#include "kov/com/object.h"
#include "kov/com/registry.h"
#include "kov/com/typelib.h"

using kov::com::ComObject;
using kov::com::Module;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    Module::SetInstance(instance);
    ::DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // Unloaded while the process goes on: the window class must not
    // outlive its procedure.
    kov::com::Control::UnregisterWindowClasses();
  }
  return TRUE;
}

STDAPI DllCanUnloadNow() { return Module::CanUnloadNow(); }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!::IsEqualCLSID(clsid, CLSID_KOVInstaller)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) kov::com::ClassFactory(&ComObject<CKOVInstallerControl>::Create);
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

STDAPI DllRegisterServer() {
  HRESULT hr = kov::com::RegisterRows(HKEY_CLASSES_ROOT, CKOVInstallerControl::RegistryRows(),
                                      CKOVInstallerControl::RegistrySubstitutions());
  if (SUCCEEDED(hr)) hr = kov::com::RegisterModuleTypeLib();
  return hr;
}

STDAPI DllUnregisterServer() {
  const HRESULT keys = kov::com::UnregisterRows(HKEY_CLASSES_ROOT, CKOVInstallerControl::RegistryRows(),
                                                CKOVInstallerControl::RegistrySubstitutions());
  const HRESULT library = kov::com::UnregisterModuleTypeLib();
  return FAILED(keys) ? keys : library;
}
