// viewersetup.exe: the Windows program entry.
#include <windows.h>

#include "../InstallerMain.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand) {
  return viewersetup::InstallerMain(instance, commandLine, showCommand);
}
