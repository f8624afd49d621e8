// Whole updates against the local servers: the control on this thread with a
// test page, and kovupdate as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/error.h"
#include "platform/testing.h"
#include "updater_support.h"

namespace {

namespace fs = std::filesystem;
using updtest::Bytes;
using updtest::ManifestFile;
using updtest::ManifestXml;
using updtest::PumpUntil;

using kovtest::HttpGet;

// A URL whose server refuses every connection.
std::string RefusingUrl(const kovtest::Servers& servers) {
  const std::string port = HttpGet(servers.FaultUrl("/closed-port"));
  EXPECT_FALSE(port.empty());
  return "http://127.0.0.1:" + std::to_string(std::atoi(port.c_str())) + "/kovupdate/";
}

class Update : public updtest::ControlFixture {
 protected:
  void SetUp() override {
    ControlFixture::SetUp();
    KOV_REQUIRE_SERVERS_IN(servers_);
    folder_ = std::string("updater/") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
  }

  // Publishes a file of the update folder; returns its size in KiB (rounded up).
  int Publish(const std::string& name, const std::vector<uint8_t>& content) {
    servers_->PutFile(folder_ + name, content);
    return static_cast<int>((content.size() + 1023) / 1024);
  }
  void PublishManifest(const std::vector<ManifestFile>& files) {
    manifest_ = ManifestXml(files);
    servers_->PutFile(folder_ + "kovupdate.xml", Bytes(manifest_));
  }
  std::string UpdatePath() const { return servers_->NginxUrl("/" + folder_); }

  // One whole update: the window is made, and its messages are dispatched
  // until the handler that told the page ready has returned.
  void RunUpdate(int32_t wbType = 1) {
    control_.reset();
    auto previous = page_;
    page_ = std::make_shared<updtest::TestPage>();
    page_->updatePath = previous->updatePath.empty() ? UpdatePath() : previous->updatePath;
    page_->onCall = previous->onCall;
    Start(wbType);
    if (verify_) control_->m_verifyCodeSignature = verify_;
    ASSERT_TRUE(PumpUntil([&] { return page_->Ready(); }));
    stats_ = control_->GetStats();
  }
  std::vector<uint8_t> Installed(const std::string& name) const { return kovtest::ReadNativeFile(SystemNative(name)); }
  bool InstalledExists(const std::string& name) const { return fs::exists(SystemNative(name)); }

  const kovtest::Servers* servers_ = nullptr;
  std::string folder_;
  std::string manifest_;
  CKOVInstaller::VerifyFunction verify_;
  CKOVInstaller::UpdateStats stats_;
};

TEST_F(Update, AFirstRunInstallsUnpacksAndSavesAndASecondFindsNothingToDo) {
  const std::vector<uint8_t> plain = kovtest::PatternBytes(700000, 1);
  const std::vector<uint8_t> library = Bytes(std::string(400000, 'L') + "end");
  const std::vector<uint8_t> here = kovtest::PatternBytes(3000, 2);
  const int plainKiB = Publish("plain.bin", plain);
  const int packedKiB = Publish("library.dll.lzma", updtest::PackLzma(library));
  const int hereKiB = Publish("here.bin", here);
  PublishManifest({{"plain.bin", "plain.bin", 0, 1001, plainKiB},
                   {"library.dll.lzma", "library.dll", 0, 1001, packedKiB, true},
                   {"here.bin", "here.bin", 1, 1001, hereKiB},
                   {"", "obsolete.dll", 0, 0, 0, false, false, false, 1}});
  page_->updatePath = UpdatePath();
  kovtest::WriteNativeFile(SystemNative("obsolete.dll"), Bytes("old"));

  RunUpdate();
  EXPECT_EQ(page_->ReadyCount(), 1);
  EXPECT_EQ(page_->calls.front().name, "CheckPlayerVersion");
  EXPECT_EQ(Installed("plain.bin"), plain);
  EXPECT_EQ(Installed("library.dll"), library);
  EXPECT_EQ(kovtest::ReadNativeFile(DownloadNative("here.bin")), here);
  EXPECT_TRUE(fs::exists(DownloadNative("library.dll.lzma")));
  EXPECT_FALSE(InstalledExists("obsolete.dll"));
  EXPECT_EQ(kovtest::ReadNativeText(SystemNative("kovupdate_tmp.xml")), manifest_);
  EXPECT_FALSE(InstalledExists("kovupdate.xml"));
  EXPECT_EQ(page_->view->Count("create"), 1);
  EXPECT_EQ(page_->view->Count("destroy"), 1);
  EXPECT_EQ(stats_.due, 3);
  EXPECT_EQ(stats_.installed, 3);
  EXPECT_EQ(stats_.failed, 0);
  EXPECT_EQ(stats_.removed, 1);

  RunUpdate();
  EXPECT_EQ(page_->ReadyCount(), 1);
  EXPECT_TRUE(stats_.manifestFetched);
  EXPECT_EQ(stats_.due, 0);
  EXPECT_TRUE(page_->view->events.empty());
  EXPECT_EQ(Installed("plain.bin"), plain);
}

TEST_F(Update, AMissingFileFailsItsEntryAndNothingIsSaved) {
  const std::vector<uint8_t> present = kovtest::PatternBytes(20000, 3);
  PublishManifest({{"present.bin", "present.bin", 0, 1001, Publish("present.bin", present)},
                   {"missing.bin", "missing.bin", 0, 1001, 4},
                   {"", "obsolete.dll", 0, 0, 0, false, false, false, 1}});
  kovtest::WriteNativeFile(SystemNative("obsolete.dll"), Bytes("old"));

  RunUpdate(0);
  EXPECT_EQ(page_->ReadyCount(), 1);
  EXPECT_EQ(Installed("present.bin"), present);
  EXPECT_FALSE(InstalledExists("missing.bin"));
  EXPECT_FALSE(InstalledExists("kovupdate_tmp.xml"));
  EXPECT_TRUE(InstalledExists("obsolete.dll"));
  EXPECT_EQ(stats_.installed, 1);
  EXPECT_EQ(stats_.failed, 1);
}

TEST_F(Update, WithoutAManifestThePageIsStillToldReady) {
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"refused connection", RefusingUrl(*servers_)},
      {"no manifest on the server", UpdatePath() + "nothing-here/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page_->updatePath = c.path;
    RunUpdate();
    EXPECT_EQ(page_->ReadyCount(), 1);
    EXPECT_FALSE(stats_.manifestFetched);
    EXPECT_TRUE(page_->view->events.empty());
    EXPECT_FALSE(InstalledExists("kovupdate_tmp.xml"));
  }
}

TEST_F(Update, NamesThatLeaveTheirFolderAreRefused) {
  const std::vector<uint8_t> evil = Bytes("evil");
  const std::vector<uint8_t> good = Bytes("good");
  // What the refused names would fetch, wherever the server resolves them.
  servers_->PutFile("updater/evil.bin", evil);
  servers_->PutFile("evil.bin", evil);
  Publish("evil.bin", evil);
  Publish("good.bin", good);
  PublishManifest({{"../evil.bin", "evil1.bin"},
                   {"..\\evil.bin", "evil2.bin"},
                   {"sub/../../evil.bin", "evil3.bin"},
                   {"C:\\evil.bin", "evil4.bin"},
                   {"/evil.bin", "evil5.bin"},
                   {"evil.bin", "..\\evil6.bin"},
                   {"evil.bin", "..\\..\\..\\evil7.bin"},
                   {"evil.bin", "C:\\evil8.bin"},
                   {"good.bin", "good.bin", 0, 1001, 1}});
  RunUpdate();
  EXPECT_EQ(page_->ReadyCount(), 1);
  ASSERT_EQ(control_->m_serverList.size(), 1u);
  EXPECT_EQ(Installed("good.bin"), good);
  EXPECT_EQ(stats_.due, 1);
  for (const auto& entry : fs::recursive_directory_iterator(root_.dir().native()))
    EXPECT_EQ(entry.path().filename().string().find("evil"), std::string::npos) << entry.path();
}

TEST_F(Update, TheUpdatePathIsTakenOnlyFromTheCheckCall) {
  // The default comes from the UpdateHost setting: this server.
  platform::reg::HKey key = nullptr;
  ASSERT_EQ(platform::reg::CreateKey(platform::reg::CurrentUser(), CKOVInstaller::kSettingsKey,
                                     platform::reg::kKeyAllAccess, &key),
            0);
  const std::string host = "127.0.0.1:" + std::to_string(servers_->nginxPort);
  platform::reg::SetValue(key, "UpdateHost", platform::reg::kSz, host.c_str(), static_cast<uint32_t>(host.size() + 1));
  platform::reg::CloseKey(key);
  servers_->PutFile("kovupdate/kovupdate.xml", Bytes(ManifestXml({})));
  PublishManifest({});
  const std::string defaultUrl = "http://" + host + "/kovupdate/kovupdate.xml";

  struct Case {
    std::string before, during, manifestUrl;
  } cases[] = {
      {UpdatePath(), "", defaultUrl},                   // set before the window: overwritten
      {"", UpdatePath(), UpdatePath() + "kovupdate.xml"},  // set by the page's check function
      {RefusingUrl(*servers_), UpdatePath(), UpdatePath() + "kovupdate.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " / " + c.during);
    control_.reset();
    page_ = std::make_shared<updtest::TestPage>();
    page_->updatePath = c.during;
    control_ = std::make_unique<CKOVInstaller>(page_.get());
    page_->control = control_.get();
    control_->put_wbType(1);
    control_->GetEventSource().Advise(page_);
    control_->SetUpdatePath(c.before);
    ASSERT_TRUE(control_->CreateControlWindow());
    EXPECT_EQ(control_->GetManifestEntry()->URL, c.manifestUrl);
    ASSERT_TRUE(PumpUntil([&] { return page_->Ready(); }));
    EXPECT_TRUE(control_->GetStats().manifestFetched);
  }
}

TEST_F(Update, AnInstalledServerIsRegisteredOnlyWhenItsSignatureVerifies) {
  const std::vector<uint8_t> module = kovtest::ReadNativeFile(kovtest::BuildPath(KOV_TEST_REGISTER_MODULE));
  PublishManifest({{"server.dll", "server.dll", 0, 1001, Publish("server.dll", module), false, true}});
  const std::string marker = root_.dir().Native("registered.txt");
  updtest::SetMarkerVariable(marker);

  RunUpdate();  // the platform's check: nothing is trusted here
  EXPECT_EQ(Installed("server.dll"), module);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(stats_.refused, 1);
  EXPECT_EQ(stats_.registered, 0);

  std::vector<std::string> checked;
  verify_ = [&](std::string_view path, const std::vector<std::string>&) {
    checked.emplace_back(path);
    return true;
  };
  RunUpdate();  // nothing due: registered again all the same
  EXPECT_EQ(stats_.due, 0);
  EXPECT_EQ(checked, (std::vector<std::string>{control_->m_systemFolder + "server.dll"}));
  EXPECT_EQ(kovtest::ReadNativeText(marker), "registered\n");
  EXPECT_EQ(stats_.registered, 1);
  updtest::SetMarkerVariable("");
}

// The page goes away while a file is still coming: the downloads stop, the
// page is not told, nothing is installed and the partial download stays for
// the next time.
TEST_F(Update, DestroyingTheWindowStopsTheUpdate) {
#ifdef _WIN32
  GTEST_SKIP() << "the entry's name carries the fault server's options ('?', ':'), which a Windows file name "
                  "cannot hold";
#endif
  page_->updatePath = "http:///kovupdate/";  // the manifest is handed over below
  Start();
  // The file comes slowly from the fault server.
  control_->m_baseURL = servers_->FaultUrl("/gen/65536/");
  WriteWindows(folders_.m_systemFolder + "kovupdate.xml",
               Bytes(ManifestXml({{"slow.bin?seed=3&amp;trickle=4096:200", "slow.bin", 0, 1001, 64}})));
  control_->OnDownloadComplete(const_cast<CFileDwonloadInfo*>(control_->GetManifestEntry()));
  ASSERT_EQ(control_->m_updateList.size(), 1u);
  CFileDwonloadInfo* entry = control_->m_updateList[0];
  ASSERT_TRUE(PumpUntil([&] { return entry->downloaded.load() > 0; }));
  ASSERT_FALSE(entry->done);

  control_->DestroyControlWindow();
  EXPECT_EQ(page_->ReadyCount(), 0);
  EXPECT_EQ(control_->GetDownloadManager().GetTaskCount(), 0u);
  EXPECT_EQ(page_->view->Count("destroy"), 1);
  EXPECT_FALSE(InstalledExists("slow.bin"));
  EXPECT_TRUE(fs::exists(DownloadNative("slow.bin?seed=3&trickle=4096:200.wmd!")));
  platform::PumpMessages();  // what the stopped task posted goes nowhere
  EXPECT_EQ(page_->ReadyCount(), 0);
}

// The page may take the control's window away while the control is still
// starting a download: inside its check function, or while making a task
// dispatches this thread's messages. No task may outlive the window then:
// one would run on with an entry that the next window's update releases.
TEST_F(Update, AWindowDestroyedWhileADownloadStartsLeavesNoTask) {
  const std::vector<uint8_t> content = kovtest::PatternBytes(5000, 6);
  PublishManifest({{"late.bin", "late.bin", 0, 1001, Publish("late.bin", content)}});
  page_->updatePath = UpdatePath();

  // Inside CheckPlayerVersion.
  bool destroyOnCheck = true;
  page_->onCall = [&](const std::string& name) {
    if (name == "CheckPlayerVersion" && destroyOnCheck) control_->DestroyControlWindow();
  };
  Start();
  EXPECT_EQ(control_->GetWindowHandle(), nullptr);
  EXPECT_EQ(control_->GetDownloadManager().GetTaskCount(), 0u);
  // The same control gets a new window, and that one updates.
  destroyOnCheck = false;
  ASSERT_TRUE(control_->CreateControlWindow());
  ASSERT_TRUE(PumpUntil([&] { return page_->Ready(); }));
  EXPECT_EQ(page_->ReadyCount(), 1);
  EXPECT_EQ(Installed("late.bin"), content);
  control_->DestroyControlWindow();
  control_.reset();
  page_->onCall = nullptr;
  fs::remove(SystemNative("late.bin"));
  fs::remove(SystemNative("kovupdate_tmp.xml"));

  // While the file's task is being made: a message of another window,
  // dispatched meanwhile, destroys the control's. The manifest is handed
  // over as in DestroyingTheWindowStopsTheUpdate.
  page_ = std::make_shared<updtest::TestPage>();
  page_->updatePath = "http:///kovupdate/";
  Start();
  control_->m_baseURL = UpdatePath();
  WriteWindows(folders_.m_systemFolder + "kovupdate.xml", Bytes(manifest_));
  platform::MessageWindow other;
  ASSERT_TRUE(other.Create([this](uint32_t, uintptr_t, intptr_t) {
    control_->DestroyControlWindow();
    return intptr_t{0};
  }));
  ASSERT_TRUE(platform::PostMessage(other.Handle(), platform::kWmUser + 1, 0, 0));
  control_->OnDownloadComplete(const_cast<CFileDwonloadInfo*>(control_->GetManifestEntry()));
  EXPECT_EQ(control_->GetWindowHandle(), nullptr);
  EXPECT_EQ(control_->GetDownloadManager().GetTaskCount(), 0u);
  EXPECT_EQ(page_->ReadyCount(), 0);
  EXPECT_FALSE(InstalledExists("late.bin"));
}

// ---------------------------------------------------------------------------
// kovupdate

// ---------------------------------------------------------------------------
// What a server, a damaged download folder or the disk can do to an update.
// ---------------------------------------------------------------------------

// A new version of the same size as the copy an earlier update left in the
// download folder is fetched and installed; the leftover never is.
TEST_F(Update, ANewVersionOfTheSameSizeIsInstalled) {
  const std::vector<uint8_t> a = Bytes(std::string(1000, 'A')), b = Bytes(std::string(1000, 'B'));
  const std::vector<uint8_t> packedA = updtest::PackLzma(a), packedB = updtest::PackLzma(b);
  ASSERT_EQ(packedA.size(), packedB.size());
  // Packed into the system folder, and plain where the download is the
  // installed file itself (DestPath 1, LocalName = Name).
  PublishManifest({{"f.dll.lzma", "f.dll", 0, 1001, Publish("f.dll.lzma", packedA), true},
                   {"here.bin", "here.bin", 1, 1001, Publish("here.bin", a)}});
  RunUpdate();
  EXPECT_EQ(Installed("f.dll"), a);
  EXPECT_EQ(kovtest::ReadNativeFile(DownloadNative("here.bin")), a);

  PublishManifest({{"f.dll.lzma", "f.dll", 0, 1002, Publish("f.dll.lzma", packedB), true},
                   {"here.bin", "here.bin", 1, 1002, Publish("here.bin", b)}});
  RunUpdate();
  EXPECT_EQ(stats_.due, 2);
  EXPECT_EQ(Installed("f.dll"), b);
  EXPECT_EQ(kovtest::ReadNativeFile(DownloadNative("here.bin")), b);
  EXPECT_EQ(kovtest::ReadNativeText(SystemNative("kovupdate_tmp.xml")), manifest_);
}

// A temp_file that names the manifest itself or a file of the update is
// refused: the default name is used and nothing of the update is lost.
TEST_F(Update, ASavedManifestNameThatNamesAFileOfTheUpdateIsRefused) {
  const std::vector<uint8_t> plain = kovtest::PatternBytes(3000, 6);
  for (const char* tempFile : {"KovUpdate.XML", "kovupdate.xml", "plain.bin", "PLAIN.BIN"}) {
    SCOPED_TRACE(tempFile);
    fs::remove(SystemNative("plain.bin"));
    fs::remove(SystemNative("kovupdate_tmp.xml"));
    manifest_ = updtest::ManifestXml({{"plain.bin", "plain.bin", 0, 1001, Publish("plain.bin", plain)}}, tempFile);
    servers_->PutFile(folder_ + "kovupdate.xml", Bytes(manifest_));
    RunUpdate();
    EXPECT_EQ(stats_.installed, 1);
    EXPECT_EQ(Installed("plain.bin"), plain);
    EXPECT_EQ(kovtest::ReadNativeText(SystemNative("kovupdate_tmp.xml")), manifest_);
    RunUpdate();
    EXPECT_EQ(stats_.due, 0) << "the saved manifest is found again";
  }
}

// Manifests that are not ones the control can read: the update ends as for
// any unreadable manifest (the page is told ready, nothing changes), and a
// deeply nested one does not take the process down.
TEST_F(Update, UnreadableManifestsChangeNothing) {
  std::string deep = "<KOVFiles>";
  for (int i = 0; i < 60000; ++i) deep += "<a>";
  struct Case {
    const char* what;
    std::vector<uint8_t> manifest;
  } cases[] = {
      {"nested 60,000 levels deep", Bytes(deep)},
      {"random bytes", kovtest::PatternBytes(5000, 7)},
      {"an HTML error page", Bytes("<html><body><h1>502 Bad Gateway</h1></body></html>")},
      {"cut short", Bytes("<KOVFiles temp_file=\"kovupdate_tmp.xml\"><File><Name>a")},
      {"UTF-16", {0xFF, 0xFE, '<', 0, 'K', 0, 'O', 0, 'V', 0, 'F', 0, '>', 0}},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    servers_->PutFile(folder_ + "kovupdate.xml", c.manifest);
    RunUpdate();
    EXPECT_EQ(page_->ReadyCount(), 1);
    EXPECT_TRUE(stats_.manifestFetched);
    EXPECT_FALSE(stats_.manifestRead);
    EXPECT_EQ(stats_.due, 0);
    EXPECT_FALSE(InstalledExists("kovupdate_tmp.xml"));
  }
}

// A Name given twice is fetched once, and every entry that names it is
// installed.
TEST_F(Update, EntriesThatShareANameAreAllInstalled) {
  const std::vector<uint8_t> shared = kovtest::PatternBytes(40000, 8), other = kovtest::PatternBytes(5000, 9);
  const std::vector<uint8_t> text = Bytes(std::string(30000, 'x'));
  const int sharedKiB = Publish("shared.bin", shared);
  const int packedKiB = Publish("text.lzma", updtest::PackLzma(text));
  PublishManifest({{"shared.bin", "one.bin", 0, 1001, sharedKiB},
                   {"other.bin", "other.bin", 0, 1001, Publish("other.bin", other)},
                   {"shared.bin", "two.bin", 0, 1001, sharedKiB},
                   {"text.lzma", "a.txt", 0, 1001, packedKiB, true},
                   {"text.lzma", "b.txt", 0, 1001, packedKiB, true},
                   {"shared.bin", "shared.bin", 1, 1001, sharedKiB}});
  RunUpdate();
  EXPECT_EQ(stats_.due, 6);
  EXPECT_EQ(stats_.installed, 6);
  EXPECT_EQ(stats_.failed, 0);
  EXPECT_EQ(Installed("one.bin"), shared);
  EXPECT_EQ(Installed("two.bin"), shared);
  EXPECT_EQ(Installed("other.bin"), other);
  EXPECT_EQ(Installed("a.txt"), text);
  EXPECT_EQ(Installed("b.txt"), text);
  EXPECT_EQ(kovtest::ReadNativeFile(DownloadNative("shared.bin")), shared);
  EXPECT_TRUE(InstalledExists("kovupdate_tmp.xml"));
}

// A packed file stating more than the volume holds is not unpacked, and a
// move that fails: the installed files stay as they were, the manifest is
// not saved.
TEST_F(Update, WhatTheDiskCannotTakeKeepsTheOldFiles) {
  if (!platform::testing::FileFaultsSupported())
    GTEST_SKIP() << "fault injection is a switch of the Linux side of the platform layer";
  platform::testing::FileFaultScope faults;
  const std::vector<uint8_t> big(32 << 20, 0), plain = kovtest::PatternBytes(9000, 10);
  PublishManifest({{"big.bin.lzma", "big.bin", 0, 1001, Publish("big.bin.lzma", updtest::PackLzma(big)), true},
                   {"plain.bin", "plain.bin", 0, 1001, Publish("plain.bin", plain)}});
  kovtest::WriteNativeFile(SystemNative("big.bin"), Bytes("old big"));
  kovtest::WriteNativeFile(SystemNative("plain.bin"), Bytes("old plain"));
  platform::testing::LimitFreeSpace(16 << 20);
  platform::testing::FailFileOperation(platform::testing::FileOp::kMove, 0, platform::err::kDiskFull, UINT32_MAX,
                                       "plain.bin");
  RunUpdate();
  EXPECT_EQ(page_->ReadyCount(), 1);
  EXPECT_EQ(stats_.failed, 2);
  EXPECT_EQ(Installed("big.bin"), Bytes("old big"));
  EXPECT_EQ(Installed("plain.bin"), Bytes("old plain"));
  EXPECT_FALSE(InstalledExists("kovupdate_tmp.xml"));
  EXPECT_FALSE(fs::exists(DownloadNative("big.bin.lzma_tmp")));
}

// ---------------------------------------------------------------------------

TEST_F(Update, KovupdateRunsWholeUpdates) {
#ifdef _WIN32
  GTEST_SKIP() << "each run needs a fresh root (--root), which only the Linux prefix has; on Windows kovupdate "
                  "installs into the real system folder";
#else
  const std::vector<uint8_t> plain = kovtest::PatternBytes(100000, 4);
  const std::vector<uint8_t> text = Bytes(std::string(50000, 't'));
  PublishManifest({{"plain.bin", "plain.bin", 0, 1001, Publish("plain.bin", plain)},
                   {"text.txt.lzma", "text.txt", 0, 1001, Publish("text.txt.lzma", updtest::PackLzma(text)), true}});
  kovtest::TempDir roots;
  struct Case {
    std::vector<std::string> args;
    std::string summary;  // a part of the last line on stderr
    int status = 0;
  } cases[] = {
      {{"--update-path", UpdatePath(), "--root", roots.Native("a")}, "2 due, 2 installed, 0 failed"},
      {{"--update-path", UpdatePath(), "--root", roots.Native("a"), "--wb-type", "1"}, "nothing to update"},
      {{"--update-path", UpdatePath(), "--root", roots.Native("b"), "--wb-type", "3", "--engine-version", "2"},
       "2 installed"},
      {{"--update-path", UpdatePath(), "--root", roots.Native("c"), "--engine-version", "1"}, "nothing to update"},
      // The page is told ready all the same; the exit status says it fell short.
      {{"--update-path", RefusingUrl(*servers_), "--root", roots.Native("d")}, "no manifest", 1},
      {{"--update-path", UpdatePath() + "garbage/", "--root", roots.Native("g")}, "not one that can be read", 1},
  };
  servers_->PutFile(folder_ + "garbage/kovupdate.xml", kovtest::PatternBytes(3000, 11));
  for (const Case& c : cases) {
    updtest::ProcessResult r = updtest::RunProgram(KOVUPDATE_PATH, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "OnKOVReady(1)\n");
    EXPECT_NE(r.err.find(c.summary), std::string::npos) << r.err;
  }
  EXPECT_EQ(kovtest::ReadNativeFile(roots.Native("b/drive_c/windows/system32/plain.bin")), plain);
  EXPECT_EQ(kovtest::ReadNativeFile(roots.Native("b/drive_c/windows/system32/text.txt")), text);
  EXPECT_TRUE(fs::exists(roots.Native("a/drive_c/windows/system32/kovupdate_tmp.xml")));
  EXPECT_FALSE(fs::exists(roots.Native("c/drive_c/windows/system32/plain.bin")));

  // A file the server does not have: the others are installed, the run fails.
  PublishManifest({{"plain.bin", "plain.bin", 0, 1001, Publish("plain.bin", plain)},
                   {"gone.bin", "gone.bin", 0, 1001, 100}});
  updtest::ProcessResult r =
      updtest::RunProgram(KOVUPDATE_PATH, {"--update-path", UpdatePath(), "--root", roots.Native("e")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "OnKOVReady(1)\n");
  EXPECT_NE(r.err.find("2 due, 1 installed, 1 failed"), std::string::npos) << r.err;
  EXPECT_EQ(kovtest::ReadNativeFile(roots.Native("e/drive_c/windows/system32/plain.bin")), plain);
#endif
}

}  // namespace
