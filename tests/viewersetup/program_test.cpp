// viewersetup as users run it: the whole program in a process of its own.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SampleIds.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "process.h"
#include "setup_test_util.h"
#ifdef _WIN32
#include "win32_window.h"
#endif

namespace {

namespace reg = platform::reg;
using setuptest::HeldFile;

// Registry path of the sample control's in-process server, joined from literals at compile time;
// its default value must name the installed control DLL.
constexpr char kInprocKey[] = "CLSID\\" KLV_SAMPLE_CLSID "\\InprocServer32";
// Each of these is compared byte for byte with the payload entry of the same name under Drivers01.
const char* const kDriverFiles[] = {"Kern01.dll", "SoundW32.dll", "DeviceW32.dll",
                                    "GfxDX7.dll", "GfxOGL.dll",   "Kern01.txt"};

class Program : public setuptest::InstallerTest {
 protected:
  // Ends with a backslash so that profile names can be appended. If the known-folder lookup fails,
  // the test fails but continues with a path that begins at the profiles part.
  std::string Profiles() const {
    std::string appData;
    EXPECT_TRUE(platform::GetKnownFolder(platform::KnownFolder::kAppData, &appData));
    return appData + "\\Mozilla\\Firefox\\Profiles\\";
  }

  // Waits until the file exists (a program the shell started runs on its own).
  static bool WaitForFile(const std::string& windowsPath, int seconds) {
    // seconds * 20 polls of 50 ms give the time budget; for example, 10 seconds is 200 polls.
    for (int i = 0; i < seconds * 20; ++i) {
      if (platform::PathExists(windowsPath)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Everything the run installs below a viewer folder.
  void ExpectInstalled(const std::string& viewer) {
    for (const char* name : kDriverFiles) {
      EXPECT_EQ(Get(viewer + "Drivers01\\" + name), setuptest::PayloadEntry(std::string("Drivers01\\") + name))
          << name;
    }
    // The payload's KLVCtrl1.dll is installed under the name KLVCtrl.dll.
    EXPECT_EQ(Get(viewer + "KLVCtrl.dll"), setuptest::PayloadEntry("ActiveX\\KLVCtrl1.dll"));
    // The class registration must point at that exact installed path.
    EXPECT_EQ(setuptest::RegText(reg::ClassesRoot(), kInprocKey, ""), viewer + "KLVCtrl.dll");
  }
};

// The temporary folders of runs ("KLV..."), in the user's temporary folder.
std::vector<std::string> RunFolders() {
  // Returns bare names, not paths, in listing order; the Wine test compares two such lists
  // directly.
  std::vector<platform::DirEntry> entries;
  platform::ListDirectory(platform::GetTempPath(), &entries);
  std::vector<std::string> runs;
  for (const platform::DirEntry& entry : entries) {
    // compare(0, 3, ...) does not match names shorter than three characters, so those are skipped.
    if (entry.directory && entry.name.compare(0, 3, "KLV") == 0) runs.push_back(entry.name);
  }
  return runs;
}

#ifndef _WIN32
TEST_F(Program, AWholeRunIntoAFreshPrefix) {
  UseMainPath(Win("Apps\\Kelvaron\\"));
  const std::string profiles = Profiles();
  // The two profiles with a prefs.js must each receive the extension; the hidden one must not.
  Put(profiles + "x1.default\\prefs.js", setuptest::Bytes("//"));
  Put(profiles + "x2.work\\prefs.js", setuptest::Bytes("//"));
  std::string hidden = setuptest::MakeHiddenFolder(profiles, "x3.hidden");
  const std::string marker = root_.dir().Native("shell-marker.txt");

  // The marker program is passed as the command line to start at the end, and its environment
  // names the file it writes.
  kovtest::ProcessResult run = kovtest::RunProgram(KOV_TEST_VIEWERSETUP, {KOV_TEST_SHELL_MARKER_PROGRAM},
                                                   {"KOV_TEST_SHELL_MARKER=" + marker});
  ASSERT_EQ(run.status, 0) << run.err;
  // The progress lines must come in this phase order, and nothing else may go to stderr.
  EXPECT_EQ(run.err,
            "Kelvaron Viewer Installer: Installing Kelvaron Viewer....\n"
            "Kelvaron Viewer Installer: Installing Kelvaron Viewer - Opening Archive.\n"
            "Kelvaron Viewer Installer: Installing Kelvaron Viewer - Kelvaron Drivers.\n"
            "Kelvaron Viewer Installer: Installing Kelvaron Viewer - Gekko Plug-in.\n"
            "Kelvaron Viewer Installer: Installing Kelvaron Viewer - IE ActiveX.\n");
  ExpectInstalled(Win("Apps\\Kelvaron\\Viewer\\"));
  for (const char* profile : {"x1.default", "x2.work"}) {
    EXPECT_EQ(Get(profiles + profile + "\\extensions\\PluginSetup.xpi"),
              setuptest::PayloadEntry("Firefox\\PluginSetup.xpi"))
        << profile;
  }
  EXPECT_FALSE(Exists(hidden + "extensions"));
  // Relies on the fresh prefix holding no run folders from earlier runs.
  EXPECT_TRUE(RunFolders().empty()) << "the run's temporary folder is gone";
  // The command line went to the shell, which started it.
  ASSERT_TRUE(WaitForFile(platform::WindowsPath(marker), 10)) << "the command line was not started";
  EXPECT_EQ(kovtest::ReadNativeText(marker), "started\n");

  // --help explains, and installs nothing.
  kovtest::ProcessResult help = kovtest::RunProgram(KOV_TEST_VIEWERSETUP, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: viewersetup"), std::string::npos);
}
#endif

#ifdef _WIN32
// viewersetup.exe under Wine: the progress dialog on the (virtual) screen,
// a driver held open by this process keeping phase 1 retrying with its text,
// then the whole installation into the Wine prefix once it is freed.
TEST_F(Program, TheDialogShowsWhileADriverIsInUseUnderWine) {
  // Skips outside Wine, since the run writes into Program Files.
  if (!kovtest::UnderWine()) GTEST_SKIP() << "installs into Program Files of the machine: only in the test prefix";
  std::string programFiles;
  {
    // Scoped so that the core is destroyed before the program starts; it only supplies the main
    // path.
    setuptest::InstallerCore core;  // the viewer folder the program will take
    programFiles = core.app()->GetMainPath(1);
  }
  // Clears the installer keys and the folder from earlier runs, so this run starts from nothing.
  setuptest::RemoveInstallerKeys();
  const std::string viewer = programFiles + "Viewer\\";
  setuptest::RemoveTree(programFiles);
  Put(viewer + "Drivers01\\SoundW32.dll", setuptest::Bytes("an old driver"));
  // Holding the old driver open keeps phase 1 retrying, which keeps the dialog on its waiting
  // text.
  auto held = std::make_unique<HeldFile>(viewer + "Drivers01\\SoundW32.dll");
  const std::string marker = Win("shell-marker.txt");

  // Taken before the run, so folders left by other runs do not fail the final comparison.
  const std::vector<std::string> runsBefore = RunFolders();
  kovtest::Process program;
  ASSERT_TRUE(program.Start(kovtest::BuildPath(KOV_TEST_VIEWERSETUP), {kovtest::BuildPath(KOV_TEST_SHELL_MARKER_PROGRAM)},
                            "", "", {"KOV_TEST_SHELL_MARKER=" + marker}));
  const char* waiting = "Please close all Kelvaron instances to complete the update.";
  setuptest::DialogView view;
  // Polls every 100 ms for up to 600 rounds (about 60 s) until the dialog shows the waiting text.
  for (int i = 0; i < 600 && view.text != waiting; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    view = setuptest::ReadDialog("Kelvaron Viewer Installer");
  }
  ASSERT_EQ(view.text, waiting);
  EXPECT_EQ(view.className, "#32770") << "a dialog";
  EXPECT_FALSE(view.hasCaption);
  EXPECT_TRUE(view.topmost);
  EXPECT_TRUE(view.visible);
  EXPECT_EQ(view.barMaximum, 65535);
  // The bar range is 0 to 65535; while phase 1 retries, the position must stay below 32767.
  EXPECT_LT(view.barPosition, 65535 / 2) << "the bar stays near the start while the phase retries";
  EXPECT_GT(view.width, 195);
  // The width must be between 4 and 9 times the height: 300 x 50 (ratio 6) passes, while 300 x 100
  // (ratio 3) fails.
  EXPECT_GT(view.width, view.height * 4) << view.width << "x" << view.height;
  EXPECT_LT(view.width, view.height * 9) << view.width << "x" << view.height;

  std::string why;
  const std::string picture = kovtest::BuildPath(KOV_TEST_SCREENSHOTS) + "\\viewersetup-dialog-103.png";
  // The folder is created first so that the picture can be saved into it.
  platform::CreateDirectory(kovtest::BuildPath(KOV_TEST_SCREENSHOTS));
  EXPECT_TRUE(setuptest::SaveWindowPicture("Kelvaron Viewer Installer", picture, &why)) << why;

  // Releasing the driver lets phase 1 finish, after which the program must exit with 0.
  held.reset();
  EXPECT_EQ(program.Wait(), 0);
  ExpectInstalled(viewer);
  // Checks that an object can be created from the registration the run wrote.
  EXPECT_TRUE(setuptest::CreateRegisteredObject(KLV_SAMPLE_CLSID, &why)) << why;
  EXPECT_TRUE(WaitForFile(marker, 20)) << "the command line was not started";
  // The dialog must be gone once the program has exited.
  EXPECT_FALSE(setuptest::ReadDialog("Kelvaron Viewer Installer").found);
  EXPECT_EQ(RunFolders(), runsBefore) << "the run's temporary folder is gone";
  // Removes the installation from Program Files again.
  setuptest::RemoveTree(programFiles);
}
#endif

}  // namespace
