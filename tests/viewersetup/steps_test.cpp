// The installation steps, one at a time, with the payload the build packed.
#include <string>

#include "InstallSteps.h"
#include "SampleIds.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/resource.h"
#include "setup_test_util.h"

namespace {

namespace reg = platform::reg;
using namespace KLV2;
using namespace viewersetup;
using setuptest::HeldFile;
using setuptest::InstallerCore;
using setuptest::PayloadEntry;

// Joined at compile time from the sample control's class id and used below HKEY_CLASSES_ROOT.
constexpr char kClassKey[] = "CLSID\\" KLV_SAMPLE_CLSID;
// Every file the driver step must leave in Drivers01, each compared with the payload entry
// "Drivers01\\" plus its name.
const char* const kDriverFiles[] = {"Kern01.dll", "SoundW32.dll", "DeviceW32.dll",
                                    "GfxDX7.dll", "GfxOGL.dll",   "Kern01.txt"};

class Steps : public setuptest::InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    // The main path is set before the core starts, because the viewer folder the core reports
    // (checked below) lies under it.
    UseMainPath(Win("P\\Kelvaron\\"));
    core_ = std::make_unique<InstallerCore>();
    ASSERT_NE(core_->app(), nullptr);
    ASSERT_STREQ(core_->app()->GetViewerFolder(), Viewer().c_str());
    // The payload is opened only after the core is running, since OpenPayload goes through the
    // current core.
    archive_ = setuptest::OpenPayload();
    ASSERT_TRUE(archive_) << setuptest::PayloadPath();
  }
  void TearDown() override {
    // The archive is released before the core that made it, which is the reverse of the order in
    // SetUp.
    archive_.reset();
    core_.reset();
    InstallerTest::TearDown();
  }
  std::string Viewer(const std::string& relative = "") const { return Win("P\\Kelvaron\\Viewer\\") + relative; }

  std::unique_ptr<InstallerCore> core_;
  Held<Archive> archive_;
};

// The program's own resources, by type (in any case) and id.
TEST(ProgramResources, FoundByTypeAndId) {
  const void* data = nullptr;
  uint32_t size = 0;
  // A null module means the test program's own resources.
  ASSERT_TRUE(platform::FindResource(nullptr, "archive", kArchiveResourceId, &data, &size));
  EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size),
            kovtest::ReadNativeFile(setuptest::PayloadPath()));
  ASSERT_TRUE(platform::FindResource(nullptr, "ARCHIVE", setuptest::kResourceTooShort, &data, &size));
  EXPECT_EQ(std::string(static_cast<const char*>(data), size), "XY");
  EXPECT_FALSE(platform::FindResource(nullptr, "ARCHIVE", setuptest::kResourceMissing, &data, &size));
  // A missing id and a missing type leave different last errors, so the two failures can be told
  // apart.
  EXPECT_EQ(platform::GetLastError(), platform::err::kResourceNameNotFound);
  EXPECT_FALSE(platform::FindResource(nullptr, "PAYLOAD", kArchiveResourceId, &data, &size));
  EXPECT_EQ(platform::GetLastError(), platform::err::kResourceTypeNotFound);
}

TEST_F(Steps, TheResourceIsWrittenUnlessItCountsAsMissing) {
  struct Case {
    int id;
    int result;
    const char* what;
  };
  // A result of 1 means no file is written at all. Bytes that do not form an archive still count
  // as written, so this step does not check the archive's contents.
  const Case cases[] = {{kArchiveResourceId, 0, "the payload"},
                        {setuptest::kResourceStartsWithB, 1, "first byte 'B'"},
                        {setuptest::kResourceSecondIsB, 1, "second byte 'B'"},
                        {setuptest::kResourceTooShort, 1, "two bytes"},
                        {setuptest::kResourceMissing, 1, "no such resource"},
                        {setuptest::kResourceNotArchive, 0, "any other bytes"}};
  for (const Case& c : cases) {
    // Each case has its own folder, named by its id (129 gives out\\129\\PackWin32.DAT). No folder
    // is made beforehand, so the written cases also show the step making the path.
    std::string target = Win("out\\" + std::to_string(c.id) + "\\PackWin32.DAT");
    EXPECT_EQ(ExtractArchiveResource(c.id, target.c_str()), c.result) << c.what;
    EXPECT_EQ(Exists(target), c.result == 0) << c.what;
  }
  EXPECT_EQ(Get(Win("out\\128\\PackWin32.DAT")), kovtest::ReadNativeFile(setuptest::PayloadPath()));
  // An older, longer file is cut to the resource's length.
  Put(Win("out\\132\\PackWin32.DAT"), std::vector<uint8_t>(100000, 'x'));
  EXPECT_EQ(ExtractArchiveResource(setuptest::kResourceNotArchive, Win("out\\132\\PackWin32.DAT").c_str()), 0);
  EXPECT_LT(Get(Win("out\\132\\PackWin32.DAT")).size(), 1000u);
}

TEST_F(Steps, ThePayloadListsItsEntriesInOrder) {
  EXPECT_EQ(archive_->GetVersion(), 0x0100);
  EXPECT_EQ(archive_->GetRevision(), 0x005C);
  std::vector<std::string> names;
  // The snapshot iterator comes from the archive and is handed back to it when done.
  Iterator* entries = archive_->GetIterator(kIterSnapshot);
  ASSERT_NE(entries, nullptr);
  for (entries->First(); !entries->IsEnd(); entries->Next()) {
    names.push_back(static_cast<ArchiveEntry*>(entries->Current())->GetName());
  }
  archive_->ReleaseIterator(&entries);
  // The vectors are compared as a whole, so the order of the entries is checked as well as their
  // names.
  EXPECT_EQ(names, setuptest::kPayloadEntries);
  EXPECT_EQ(PayloadEntry("Drivers01\\Kern01.txt"), setuptest::Bytes("1.0.0.92"));
  std::vector<uint8_t> xpi = PayloadEntry("Firefox\\PluginSetup.xpi");
  ASSERT_GE(xpi.size(), 4u);
  EXPECT_EQ(std::string(xpi.begin(), xpi.begin() + 4), std::string("PK\x03\x04", 4)) << "a zip package";
}

TEST_F(Steps, DriversReplaceOldFilesAndLeftovers) {
  // Kern01.old has no entry in the payload, yet the step removes it.
  Put(Viewer("Drivers01\\Kern01.old"), setuptest::Bytes("old"));
  Put(Viewer("Drivers01\\GfxDX7.dll"), setuptest::Bytes("an older driver"));
  EXPECT_EQ(InstallDrivers(archive_.get()), 0);
  EXPECT_FALSE(Exists(Viewer("Drivers01\\Kern01.old")));
  for (const char* name : kDriverFiles) {
    EXPECT_EQ(Get(Viewer("Drivers01\\") + name), PayloadEntry(std::string("Drivers01\\") + name)) << name;
  }
  // Only the Drivers01 entries are extracted here, and no other part of the payload ends up in
  // that folder.
  EXPECT_FALSE(Exists(Viewer("Drivers01\\Firefox"))) << "only the drivers";
}

TEST_F(Steps, ADriverInUseStopsTheStepBeforeAnythingIsWritten) {
  // These three lie on both sides of the held file in the step's deletion order, so one call shows
  // both the files deleted before the failure and the files left alone after it.
  for (const char* name : {"Kern01.dll", "DeviceW32.dll", "GfxOGL.dll"}) {
    Put(Viewer("Drivers01\\") + name, setuptest::Bytes("old"));
  }
  {
    // The hold ends with the block, so the call after it runs on a freed file.
    HeldFile held(Viewer("Drivers01\\SoundW32.dll"));
    EXPECT_EQ(InstallDrivers(archive_.get()), 1);
    EXPECT_FALSE(Exists(Viewer("Drivers01\\Kern01.dll"))) << "deleted before the file in use";
    EXPECT_EQ(Get(Viewer("Drivers01\\DeviceW32.dll")), setuptest::Bytes("old")) << "not touched after it";
    EXPECT_EQ(Get(Viewer("Drivers01\\GfxOGL.dll")), setuptest::Bytes("old"));
    EXPECT_FALSE(Exists(Viewer("Drivers01\\Kern01.txt"))) << "nothing extracted";
  }
  EXPECT_EQ(InstallDrivers(archive_.get()), 0) << "freed, the next attempt succeeds";
  EXPECT_EQ(Get(Viewer("Drivers01\\SoundW32.dll")), PayloadEntry("Drivers01\\SoundW32.dll"));
}

TEST_F(Steps, TheExtensionGoesIntoEveryVisibleProfile) {
  std::string appData;
  ASSERT_TRUE(platform::GetKnownFolder(platform::KnownFolder::kAppData, &appData));
  const std::string profiles = appData + "\\Mozilla\\Firefox\\Profiles\\";
#ifndef _WIN32
  // (On Windows the user's real Firefox folder may exist.)
  EXPECT_EQ(InstallFirefoxExtension(archive_.get()), 0) << "no profiles folder";
#endif
  // The test's profile names carry a "kovtest" prefix so they can be told apart from real profiles
  // and removed afterwards.
  const std::string names[] = {"kovtest1.default", "kovtest2.work"};
  for (const std::string& name : names) Put(profiles + name + "\\prefs.js", setuptest::Bytes("//"));
  // This folder has no prefs.js but does have an old package; it still receives the new one, so
  // prefs.js is not what makes a folder a profile.
  Put(profiles + "kovtest3.old\\extensions\\PluginSetup.xpi", setuptest::Bytes("an older package"));
  std::string hidden = setuptest::MakeHiddenFolder(profiles, "kovtest-hidden");
  EXPECT_EQ(InstallFirefoxExtension(archive_.get()), 0);
  for (const std::string& name : {names[0], names[1], std::string("kovtest3.old")}) {
    EXPECT_EQ(Get(profiles + name + "\\extensions\\PluginSetup.xpi"), PayloadEntry("Firefox\\PluginSetup.xpi"))
        << name;
  }
  EXPECT_FALSE(Exists(hidden + "extensions")) << "a hidden profile gets nothing";
  // Each folder is removed by name so that any other folders under Profiles stay.
  setuptest::RemoveTree(profiles + "kovtest1.default");
  setuptest::RemoveTree(profiles + "kovtest2.work");
  setuptest::RemoveTree(profiles + "kovtest3.old");
  setuptest::RemoveTree(hidden);
}

TEST_F(Steps, TheControlIsInstalledUnderItsOwnNameAndRegistered) {
  ASSERT_FALSE(Exists(Viewer())) << "the viewer folder is made by the step";
  EXPECT_EQ(InstallActiveXControl(archive_.get()), 0);
  // The entry KLVCtrl1.dll is stored under the name KLVCtrl.dll.
  EXPECT_EQ(Get(Viewer("KLVCtrl.dll")), PayloadEntry("ActiveX\\KLVCtrl1.dll"));
  EXPECT_EQ(setuptest::RegText(reg::ClassesRoot(), std::string(kClassKey) + "\\InprocServer32", ""),
            Viewer("KLVCtrl.dll"));

  // Numbered leftovers go; one in use stops the step before anything else.
  Put(Viewer("KLVCtrl2.dll"), setuptest::Bytes("old"));
  {
    // With KLVCtrl3.dll held, the step fails after it has already deleted KLVCtrl.dll and
    // KLVCtrl2.dll.
    HeldFile held(Viewer("KLVCtrl3.dll"));
    EXPECT_EQ(InstallActiveXControl(archive_.get()), 1);
    EXPECT_FALSE(Exists(Viewer("KLVCtrl.dll")));
    EXPECT_FALSE(Exists(Viewer("KLVCtrl2.dll")));
  }
  EXPECT_EQ(InstallActiveXControl(archive_.get()), 0);
  EXPECT_TRUE(Exists(Viewer("KLVCtrl.dll")));
}

#ifdef _WIN32
TEST_F(Steps, AControlThatOutlivesItsDeletion) {
  if (!kovtest::UnderWine()) GTEST_SKIP() << "Windows removes the name of a deleted file at once";
  Put(Viewer("KLVCtrl.dll"), setuptest::Bytes("old"));
  // Open with delete sharing: the deletion succeeds, the name stays until
  // the handle is closed.
  platform::File open = platform::File::Open(Viewer("KLVCtrl.dll"), platform::kAccessRead,
                                             platform::kShareRead | platform::kShareDelete,
                                             platform::Disposition::kOpenExisting);
  ASSERT_TRUE(open.IsOpen());
  // Here the deletion reports success but the name stays, and the step returns
  // kControlStillPresent instead of 1. Once the handle is closed, the same call succeeds.
  EXPECT_EQ(InstallActiveXControl(archive_.get()), kControlStillPresent);
  open.Close();
  EXPECT_EQ(InstallActiveXControl(archive_.get()), 0);
}
#endif

TEST_F(Steps, RegisterControlLoadsAndCallsTheExport) {
  // A library that cannot be loaded gives 1.
  EXPECT_EQ(RegisterControl(Win("none.dll").c_str()), 1);
  // A library without DllRegisterServer is loaded and left unregistered.
  Put(Win("Kern01.dll"), PayloadEntry("Drivers01\\Kern01.dll"));
  // A loadable library without the export still gives 0, and no class key is written.
  EXPECT_EQ(RegisterControl(Win("Kern01.dll").c_str()), 0);
  EXPECT_FALSE(setuptest::RegKeyExists(reg::ClassesRoot(), kClassKey));
  Put(Win("ctrl\\KLVCtrl.dll"), PayloadEntry("ActiveX\\KLVCtrl1.dll"));
  EXPECT_EQ(RegisterControl(Win("ctrl\\KLVCtrl.dll").c_str()), 0);
  EXPECT_EQ(setuptest::RegText(reg::ClassesRoot(), std::string(kClassKey) + "\\InprocServer32", ""),
            Win("ctrl\\KLVCtrl.dll"));
}

TEST_F(Steps, SetToAppDataJoinsWithOneSeparator) {
  Held<FilePath> path = MakeHeld<FilePath>(kTypeFilePath);
  ASSERT_EQ(SetToAppData(path.get(), "Mozilla\\Firefox\\Profiles\\"), 0);
  std::string appData;
  ASSERT_TRUE(platform::GetKnownFolder(platform::KnownFolder::kAppData, &appData));
  // The result has exactly one backslash between the AppData folder and the relative part.
  EXPECT_EQ(std::string(path->GetText()), appData + "\\Mozilla\\Firefox\\Profiles\\");
  // A null path gives 1.
  EXPECT_EQ(SetToAppData(nullptr, "x"), 1);
}

}  // namespace
