// Automation.dll as an in-process COM server: the module, its one class and
// the four server exports.
#include "KOVInstallerControl.h"
#include "kov/com/server.h"

namespace {

const kov::com::ServerClass kClasses[] = {
    {&CLSID_KOVInstaller, &kov::com::ComObject<CKOVInstallerControl>::Create, &CKOVInstallerControl::RegistryRows,
     &CKOVInstallerControl::RegistrySubstitutions},
};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return kov::com::ServerDllMain(instance, reason, reserved);
}

STDAPI DllCanUnloadNow() { return kov::com::Module::CanUnloadNow(); }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  return kov::com::ServerGetClassObject(kClasses, clsid, iid, out);
}

STDAPI DllRegisterServer() { return kov::com::ServerRegister(kClasses); }

STDAPI DllUnregisterServer() { return kov::com::ServerUnregister(kClasses); }
