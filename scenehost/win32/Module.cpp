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

KOV_COM_SERVER_EXPORTS(kClasses)
