// kovassist's entry on Windows: a GUI-subsystem program without a window; the
// command line and the show state are ignored, the exit code is always -1.
#include <windows.h>

#include "KovAssist.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  kovassist::Run();
  return -1;
}
