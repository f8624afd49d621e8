// The installer program's entry, the same on both systems: WinMain on
// Windows (win32/WinMain.cpp) and main on Linux (main.cpp) hand over to it.
#pragma once

#include "SetupRunner.h"
#include "klv2/core.h"

namespace viewersetup {

// Starts the core and its system services, runs the installation and, after
// a complete run, hands a non-empty command line to the shell to open.
// Returns 0 after a complete run, -1 otherwise.
int InstallerMain(KLV2::InstanceHandle instance, const char* commandLine, int showCommand,
                  SetupRunner::Options options = {});

}  // namespace viewersetup
