// viewersetup on Linux: installs the sample viewer into the prefix under
// KOV_ROOT, with the progress window drawn on the terminal. The arguments,
// joined by blanks, are the command line that a complete run hands to the
// shell (a program of this system is started; see platform/shell.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "InstallerMain.h"
#include "platform/shell.h"

namespace {

const char kUsage[] =
    "usage: viewersetup [COMMAND LINE]\n"
    "\n"
    "Installs the Kelvaron Viewer carried inside this program into the prefix\n"
    "(KOV_ROOT, default $XDG_DATA_HOME/kov, else ~/.local/share/kov): the driver\n"
    "files below the viewer folder (MainPath of Software\\Kelvaron, else\n"
    "C:\\Program Files\\Kelvaron\\), the Firefox extension into every profile\n"
    "and the viewer control, which registers itself. A step whose files are in\n"
    "use is retried every half second until it succeeds. After a complete run\n"
    "the command line is handed to the shell.\n"
    "\n"
    "Exit codes: 0 installed, 1 the installation could not run.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  int result = viewersetup::InstallerMain(nullptr, commandLine.c_str(), platform::kSwShowNormal);
  return result == 0 ? 0 : 1;
}
