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

KOV_COM_SERVER_EXPORTS(kClasses)
