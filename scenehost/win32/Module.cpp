// scenehost.dll as an in-process COM server: the module, its one class and
// the four server exports. Registration writes the application id and the
// class (UpDateCtrol.cpp) and registers the type library.
#include "UpDateCtrol.h"
#include "kov/com/server.h"

namespace {

const kov::com::ServerClass kClasses[] = {
    {&CLSID_upDateCtrol, &kov::com::ComObject<CupDateCtrol>::Create, &CupDateCtrol::RegistryRows,
     &CupDateCtrol::RegistrySubstitutions},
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
