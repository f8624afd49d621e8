// The update control without a server: progress percentages, the resize
// rule, the page script bridge, the handlers' decisions, the settings and
// the registration of COM servers. The update path has no host, so every
// download the control starts fails at once; the tests hand the handlers the
// manifest and the files themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"
#include "updater_support.h"

namespace {

namespace fs = std::filesystem;
using updtest::Bytes;
using updtest::ManifestFile;
using updtest::ManifestXml;
using updtest::PumpUntil;

constexpr char kNoServer[] = "http:///kovupdate/";

// ---------------------------------------------------------------------------
// Rules
// ---------------------------------------------------------------------------

TEST(ProgressPercent, NearestIntegerHalvesUpLimitedTo100) {
  constexpr uint64_t kMax = ~uint64_t{0};
  struct Case {
    uint64_t done, total;
    int32_t percent;
  } cases[] = {
      {0, 0, 0},          {5, 0, 0},          {0, 4096, 0},        {2048, 4096, 50},
      {1, 8, 13},         {1, 200, 1},        {1, 201, 0},         {2, 3, 67},
      {1, 3, 33},         {4096, 4096, 100},  {9000, 4096, 100},   {kMax / 2, kMax, 50},
      {kMax - 1, kMax, 100}, {uint64_t{1} << 50, uint64_t{200} << 50, 1}, {uint64_t{3} << 40, uint64_t{4} << 40, 75},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CKOVInstaller::ProgressPercent(c.done, c.total), c.percent) << c.done << " of " << c.total;
}

TEST(ResizeRule, CentresWithTheDialogsSize) {
  struct Case {
    ViewRect topLevel, dialog, placed;
  } cases[] = {
      {{0, 0, 1000, 700}, {0, 0, 300, 100}, {350, 300, 650, 400}},
      {{100, 50, 1101, 751}, {10, 10, 311, 111}, {350, 300, 651, 401}},  // halves truncated
      {{0, 0, 200, 100}, {0, 0, 401, 301}, {-100, -100, 301, 201}},     // larger than the window
  };
  for (const Case& c : cases) {
    ViewRect r = CKOVInstaller::CentredPlacement(c.topLevel, c.dialog);
    EXPECT_EQ(r.left, c.placed.left);
    EXPECT_EQ(r.top, c.placed.top);
    EXPECT_EQ(r.right, c.placed.right);
    EXPECT_EQ(r.bottom, c.placed.bottom);
  }
}

// ---------------------------------------------------------------------------
// The page script bridge
// ---------------------------------------------------------------------------

TEST(PageScript, FunctionsInAFrameAreFoundOnceAndCalledThereAfterwards) {
  updtest::TestPage page;
  auto top = std::make_shared<updtest::TestDocument>(&page, false);
  auto empty = std::make_shared<updtest::TestDocument>(&page, false);
  auto withFunctions = std::make_shared<updtest::TestDocument>(&page, true);
  top->frames = {empty, withFunctions};
  struct Site : IPageSite, IPageBrowser {
    std::shared_ptr<IPageDocument> document;
    int queries = 0;
    std::shared_ptr<IPageBrowser> QueryWebBrowser() override {
      ++queries;
      return std::shared_ptr<IPageBrowser>(std::shared_ptr<void>(), this);
    }
    std::shared_ptr<IPageDocument> GetDocument() override { return document; }
  } site;
  site.document = top;

  PageScriptCaller caller(&site);
  EXPECT_TRUE(caller.CallScript("CheckPlayerVersion", {}));
  EXPECT_TRUE(caller.CallScript("OnKOVReady", {ScriptVariant::Int(1)}));
  EXPECT_EQ(top->tried, (std::vector<std::string>{"CheckPlayerVersion"}));
  EXPECT_EQ(empty->tried, (std::vector<std::string>{"CheckPlayerVersion"}));
  EXPECT_EQ(withFunctions->tried, (std::vector<std::string>{"CheckPlayerVersion", "OnKOVReady"}));
  EXPECT_EQ(site.queries, 1);

  // Without a browser service, or without the function anywhere: false.
  struct NoBrowser : IPageSite {
    std::shared_ptr<IPageBrowser> QueryWebBrowser() override { return nullptr; }
  } none;
  EXPECT_FALSE(PageScriptCaller(&none).CallScript("CheckPlayerVersion", {}));
  EXPECT_FALSE(PageScriptCaller(nullptr).CallScript("CheckPlayerVersion", {}));
  site.document = empty;
  EXPECT_FALSE(PageScriptCaller(&site).CallScript("CheckPlayerVersion", {}));
}

TEST(PageScript, EventsReachEverySinkInOrderAndGiveTheLastResult) {
  struct Sink : IKOVEventSink {
    Sink(std::vector<std::string>* out, std::string sinkName, int32_t value)
        : log(out), name(std::move(sinkName)), result(value) {}
    int32_t DoScriptFunc(const ScriptArguments& arguments) override {
      log->push_back(name + ":" + std::to_string(arguments.size()) + ":" + arguments[0].bstrVal);
      return result;
    }
    std::vector<std::string>* log;
    std::string name;
    int32_t result;
  };
  std::vector<std::string> log;
  KOVEventSource source;
  const ScriptVariant arguments[2] = {ScriptVariant::Bstr("OnKOVReady"), ScriptVariant::I4(1)};
  EXPECT_EQ(source.Fire_DoScriptFunc(arguments, 2), 0);  // no sink
  const uint32_t a = source.Advise(std::make_shared<Sink>(&log, "a", 7));
  source.Advise(std::make_shared<Sink>(&log, "b", -3));
  EXPECT_EQ(source.Fire_DoScriptFunc(arguments, 2), -3);
  EXPECT_TRUE(source.Unadvise(a));
  EXPECT_FALSE(source.Unadvise(a));
  EXPECT_EQ(source.Fire_DoScriptFunc(arguments, 1), -3);
  EXPECT_EQ(log, (std::vector<std::string>{"a:2:OnKOVReady", "b:2:OnKOVReady", "b:1:OnKOVReady"}));
}

// ---------------------------------------------------------------------------
// The control: page calls, handlers, progress
// ---------------------------------------------------------------------------

class Control : public updtest::ControlFixture {
 protected:
  void SetUp() override {
    ControlFixture::SetUp();
    page_->updatePath = kNoServer;
  }

  // Starts the control and hands it the manifest as if it had been
  // downloaded (the real download failed: its message stays queued).
  void StartWithManifest(const std::string& xml, int32_t wbType = 1) {
    Start(wbType);
    ASSERT_NE(control_->GetManifestEntry(), nullptr);
    WriteWindows(control_->m_systemFolder + "kovupdate.xml", Bytes(xml));
    control_->OnDownloadComplete(const_cast<CFileDwonloadInfo*>(control_->GetManifestEntry()));
  }
  // The update-list entry with that local name.
  CFileDwonloadInfo* Entry(const std::string& localName) {
    for (auto& e : control_->m_serverList)
      if (e->LocalPath == control_->m_systemFolder + localName || e->LocalPath == control_->m_downloadFolder + localName)
        return e.get();
    ADD_FAILURE() << "no entry " << localName;
    return nullptr;
  }
  // The download of an entry arrives: its file is put at its download path.
  void Arrive(const std::string& localName, const std::string& content) {
    CFileDwonloadInfo* e = Entry(localName);
    WriteWindows(e->DownloadPath, Bytes(content));
    control_->OnDownloadComplete(e);
  }
  std::string Installed(const std::string& name) { return kovtest::ReadNativeText(SystemNative(name)); }
  bool SavedManifestExists() { return fs::exists(SystemNative("kovupdate_tmp.xml")); }
  // A saved manifest from an earlier update.
  void WriteSaved(const std::vector<ManifestFile>& files) {
    kovtest::WriteNativeFile(SystemNative("kovupdate_tmp.xml"), Bytes(ManifestXml(files)));
  }
  void WriteInstalled(const std::string& name, const std::string& content) {
    kovtest::WriteNativeFile(SystemNative(name), Bytes(content));
  }
  std::string LastPosition() const {
    for (auto it = page_->view->events.rbegin(); it != page_->view->events.rend(); ++it)
      if (it->rfind("pos ", 0) == 0) return *it;
    return "";
  }
  std::vector<std::string> registered_;
  void RecordRegistrations() {
    control_->m_verifyCodeSignature = [this](std::string_view path, const std::vector<std::string>&) {
      registered_.emplace_back(path);
      return false;
    };
  }
};

// How the page is called, by the wbType at window creation and the one set
// afterwards: the script caller exists only when it was 0 at creation.
TEST_F(Control, PageCallsByWbTypeAndAManifestFailureEndsAtOnce) {
  struct Case {
    int32_t atCreation, afterwards;
    std::vector<std::string> calls;  // how each call reached the page
  } cases[] = {
      {0, 0, {"script CheckPlayerVersion", "script OnKOVReady"}},
      {1, 1, {"event CheckPlayerVersion", "event OnKOVReady"}},
      {0, 7, {"script CheckPlayerVersion", "event OnKOVReady"}},
      {1, 0, {"event CheckPlayerVersion"}},  // no script caller: the ready call goes nowhere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.atCreation) + " then " + std::to_string(c.afterwards));
    page_ = std::make_shared<updtest::TestPage>();
    page_->updatePath = kNoServer;
    Start(c.atCreation);
    control_->put_wbType(c.afterwards);
    // The manifest's task cannot be made: the failure message ends the update.
    ASSERT_TRUE(PumpUntil([&] { return control_->GetStats().ready; }));
    std::vector<std::string> calls;
    for (const updtest::PageCall& call : page_->calls) calls.push_back(call.how + " " + call.name);
    EXPECT_EQ(calls, c.calls);
    for (const updtest::PageCall& call : page_->calls) {
      if (call.name == "CheckPlayerVersion") {
        EXPECT_EQ(call.arguments.size(), call.how == "event" ? 1u : 0u);
      } else if (call.how == "event") {
        ASSERT_EQ(call.arguments.size(), 2u);  // the name, then the value
        EXPECT_EQ(call.arguments[0].vt, ScriptVariant::kVtBstr);
        EXPECT_EQ(call.arguments[1].vt, ScriptVariant::kVtI4);
        EXPECT_EQ(call.arguments[1].intVal, 1);
      } else {
        ASSERT_EQ(call.arguments.size(), 1u);
        EXPECT_EQ(call.arguments[0].vt, ScriptVariant::kVtInt);
        EXPECT_EQ(call.arguments[0].intVal, 1);
      }
    }
    EXPECT_FALSE(control_->GetStats().manifestFetched);
    EXPECT_TRUE(page_->view->events.empty());  // no dialog for the manifest
    EXPECT_EQ(control_->GetScriptCaller(), nullptr);
    control_.reset();
  }
}

TEST_F(Control, NothingToUpdateRegistersAgainAndKeepsTheSavedManifest) {
  const std::vector<ManifestFile> files = {{"a.dll", "a.dll", 0, 1001, 1, false, true}};
  Start();
  RecordRegistrations();
  WriteInstalled("a.dll", "old");
  WriteSaved(files);
  WriteWindows(control_->m_systemFolder + "kovupdate.xml", Bytes(ManifestXml(files)));
  control_->OnDownloadComplete(const_cast<CFileDwonloadInfo*>(control_->GetManifestEntry()));

  EXPECT_EQ(page_->ReadyCount(), 1);
  EXPECT_TRUE(page_->view->events.empty());
  EXPECT_EQ(registered_, (std::vector<std::string>{control_->m_systemFolder + "a.dll"}));
  // Not saved: the downloaded manifest stays where it was downloaded.
  EXPECT_TRUE(fs::exists(SystemNative("kovupdate.xml")));
  EXPECT_EQ(Installed("a.dll"), "old");
}

TEST_F(Control, NothingToUpdateWithRemovalsSavesAndRemoves) {
  WriteInstalled("gone.dll", "x");
  StartWithManifest(ManifestXml({{"", "gone.dll", 0, 0, 0, false, false, false, 1}}));
  EXPECT_EQ(page_->ReadyCount(), 1);
  EXPECT_TRUE(SavedManifestExists());
  EXPECT_FALSE(fs::exists(SystemNative("kovupdate.xml")));
  EXPECT_FALSE(fs::exists(SystemNative("gone.dll")));
  EXPECT_EQ(control_->GetStats().removed, 1);
}

TEST_F(Control, TheLastFileEndsTheUpdateAfterItsInstallation) {
  WriteInstalled("gone.dll", "x");
  const std::vector<uint8_t> packedBytes = updtest::PackLzma(Bytes("unpacked text"));
  const std::string packed(packedBytes.begin(), packedBytes.end());
  bool savedBeforeReady = true;
  page_->onCall = [&](const std::string& name) {
    if (name != "OnKOVReady") return;
    // Everything is in place, but the manifest is saved after the call.
    EXPECT_EQ(Installed("a.dll"), "plain");
    EXPECT_EQ(Installed("b.txt"), "unpacked text");
    savedBeforeReady = SavedManifestExists();
  };
  StartWithManifest(ManifestXml({{"a.dll", "a.dll", 0, 1001, 1},
                                 {"b.txt.lzma", "b.txt", 0, 1001, 1, true},
                                 {"", "gone.dll", 0, 0, 0, false, false, false, 1}}));
  EXPECT_EQ(page_->view->events, (std::vector<std::string>{"create", "show"}));
  Arrive("a.dll", "plain");
  EXPECT_EQ(page_->ReadyCount(), 0);
  EXPECT_FALSE(fs::exists(DownloadNative("a.dll")));  // moved into place
  Arrive("b.txt", packed);
  EXPECT_EQ(page_->ReadyCount(), 1);
  EXPECT_FALSE(savedBeforeReady);
  EXPECT_TRUE(SavedManifestExists());
  EXPECT_FALSE(fs::exists(SystemNative("gone.dll")));
  EXPECT_TRUE(fs::exists(DownloadNative("b.txt.lzma")));  // the packed download stays
  EXPECT_FALSE(fs::exists(DownloadNative("b.txt.lzma_tmp")));
  EXPECT_EQ(page_->view->Count("destroy"), 1);
  EXPECT_EQ(control_->GetProgressView(), nullptr);
  const CKOVInstaller::UpdateStats stats = control_->GetStats();
  EXPECT_EQ(stats.due, 2);
  EXPECT_EQ(stats.installed, 2);
  EXPECT_EQ(stats.failed, 0);
}

TEST_F(Control, AFailedFileEndsWithoutSavingOrRemoving) {
  WriteInstalled("gone.dll", "x");
  StartWithManifest(ManifestXml({{"a.dll", "a.dll", 0, 1001, 1},
                                 {"b.dll", "b.dll", 0, 1001, 1},
                                 {"c.dll", "c.dll", 0, 1001, 1},
                                 {"", "gone.dll", 0, 0, 0, false, false, false, 1}}));
  control_->OnDownloadFailed(Entry("a.dll"));
  Arrive("b.dll", "b");
  EXPECT_EQ(page_->ReadyCount(), 0);
  // A failed entry whose task completes later is still installed.
  Arrive("a.dll", "late");
  EXPECT_EQ(Installed("a.dll"), "late");
  control_->OnDownloadFailed(Entry("c.dll"));
  EXPECT_EQ(page_->ReadyCount(), 1);
  EXPECT_FALSE(SavedManifestExists());
  EXPECT_TRUE(fs::exists(SystemNative("gone.dll")));
  EXPECT_FALSE(fs::exists(SystemNative("c.dll")));
  EXPECT_EQ(control_->GetStats().installed, 2);
  EXPECT_EQ(control_->GetStats().failed, 1);

  // Messages that arrive once the page has been told (here the failure of
  // the manifest's own task, still queued, and a late completion) change
  // nothing.
  Arrive("c.dll", "too late");
  platform::PumpMessages();
  EXPECT_EQ(page_->ReadyCount(), 1);
  EXPECT_FALSE(fs::exists(SystemNative("c.dll")));
}

// Whichever entry ends last, a download that failed keeps the manifest from
// being saved and the obsolete files in place.
TEST_F(Control, AFailureBeforeTheLastCompletionAlsoKeepsTheManifestUnsaved) {
  WriteInstalled("gone.dll", "x");
  StartWithManifest(ManifestXml({{"a.dll", "a.dll", 0, 1001, 1},
                                 {"b.dll", "b.dll", 0, 1001, 1},
                                 {"", "gone.dll", 0, 0, 0, false, false, false, 1}}));
  control_->OnDownloadFailed(Entry("a.dll"));
  Arrive("b.dll", "b");
  EXPECT_EQ(page_->ReadyCount(), 1);
  EXPECT_EQ(Installed("b.dll"), "b");
  EXPECT_FALSE(SavedManifestExists());
  EXPECT_TRUE(fs::exists(SystemNative("gone.dll")));
}

// A file that arrives but cannot be unpacked (or moved) is not in place:
// like a failed download it keeps the manifest unsaved, so the next update
// fetches it again.
TEST_F(Control, AFileThatCannotBeInstalledKeepsTheManifestUnsaved) {
  WriteInstalled("gone.dll", "x");
  StartWithManifest(ManifestXml({{"a.dll.lzma", "a.dll", 0, 1001, 1, true},
                                 {"b.dll", "b.dll", 0, 1001, 1},
                                 {"", "gone.dll", 0, 0, 0, false, false, false, 1}}));
  Arrive("a.dll", "not lzma data");
  Arrive("b.dll", "b");
  EXPECT_EQ(page_->ReadyCount(), 1);
  EXPECT_EQ(Installed("b.dll"), "b");
  EXPECT_FALSE(fs::exists(SystemNative("a.dll")));
  EXPECT_FALSE(SavedManifestExists());
  EXPECT_TRUE(fs::exists(SystemNative("gone.dll")));
  EXPECT_EQ(control_->GetStats().installed, 1);
  EXPECT_EQ(control_->GetStats().failed, 1);
}

TEST_F(Control, AFileWhoseDownloadIsItsPlaceIsNotMoved) {
  StartWithManifest(ManifestXml({{"same.bin", "same.bin", 1, 1001, 1}}));
  CFileDwonloadInfo* e = Entry("same.bin");
  ASSERT_EQ(e->LocalPath, e->DownloadPath);
  Arrive("same.bin", "here");
  EXPECT_EQ(kovtest::ReadNativeText(DownloadNative("same.bin")), "here");
  EXPECT_EQ(control_->GetStats().installed, 1);
  EXPECT_EQ(page_->ReadyCount(), 1);
}

TEST_F(Control, ProgressMovesTheBarAndHidesItAt100) {
  StartWithManifest(ManifestXml({{"a.bin", "a.bin", 0, 1001, 1}, {"b.bin", "b.bin", 0, 1001, 3}}));
  ASSERT_EQ(control_->GetUpdateTotal(), 4096u);
  CFileDwonloadInfo* a = Entry("a.bin");
  CFileDwonloadInfo* b = Entry("b.bin");
  struct Step {
    int32_t a, b;
    std::string event;
  } steps[] = {{1024, 1024, "pos 50"}, {1024, 2048, "pos 75"}, {1024, 5000, "pos 100"}};
  for (const Step& s : steps) {
    a->downloaded = s.a;
    b->downloaded = s.b;
    control_->OnDownloadProgress(b);
    EXPECT_EQ(LastPosition(), s.event);
  }
  EXPECT_EQ(page_->view->Count("hide"), 1);
  // The manifest's progress and entries without a dialog change nothing.
  const size_t before = page_->view->events.size();
  control_->OnDownloadProgress(const_cast<CFileDwonloadInfo*>(control_->GetManifestEntry()));
  control_->OnDownloadProgress(nullptr);
  EXPECT_EQ(page_->view->events.size(), before);

  // While the dialog exists, a resize centres the control's window.
  control_->WindowProc(CKOVInstaller::kWmSize, 0, 0);
  ASSERT_EQ(page_->placed.size(), 1u);
  EXPECT_EQ(page_->placed[0].left, 350);
  EXPECT_EQ(page_->placed[0].top, 300);
}

// Without a window (none yet, or the control's is gone) the manager's
// messages go nowhere: a null handle must not turn them into thread messages
// for whichever thread happens to report.
TEST(DownloadManager, NothingIsPostedWithoutAWindow) {
  kovtest::ScopedKovRoot root;
  platform::PumpMessages();  // whatever earlier tests left
  FileDownloadManager manager;
  CFileDwonloadInfo entry;
  entry.URL = std::string(kNoServer) + "a.bin";
  entry.DownloadPath = "C:\\a.bin";
  EXPECT_EQ(manager.AddDownload(&entry, 1, 0), 0);  // the task cannot be made
  platform::Message message;
  while (platform::PeekMessage(&message))
    EXPECT_NE(message.message, WM_KOV_FILEFAILED) << "posted to this thread's own queue";
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

void SetSetting(platform::reg::HKey hive, const char* name, const std::string& value) {
  platform::reg::HKey key = nullptr;
  ASSERT_EQ(platform::reg::CreateKey(hive, CKOVInstaller::kSettingsKey, platform::reg::kKeyAllAccess, &key), 0);
  ASSERT_EQ(platform::reg::SetValue(key, name, platform::reg::kSz, value.c_str(),
                                    static_cast<uint32_t>(value.size() + 1)),
            0);
  platform::reg::CloseKey(key);
}

// The settings keys as a test finds and leaves them: absent. On Linux the
// test's own prefix root holds a fresh registry; on Windows the registry is
// the machine's (the Wine prefix's), so they are deleted before and after.
struct CleanSettings {
  CleanSettings() { Clear(); }
  ~CleanSettings() { Clear(); }
  static void Clear() {
#ifdef _WIN32
    platform::reg::DeleteTree(platform::reg::CurrentUser(), CKOVInstaller::kSettingsKey);
    platform::reg::DeleteTree(platform::reg::LocalMachine(), CKOVInstaller::kSettingsKey);
#endif
  }
};

TEST(Settings, UpdateHostFromTheUserThenTheMachine) {
  struct Case {
    const char* user;
    const char* machine;
    const char* url;
  } cases[] = {
      {nullptr, nullptr, "http://localhost/kovupdate/"},
      {nullptr, "updates.example:8080", "http://updates.example:8080/kovupdate/"},
      {"mine.example", "updates.example", "http://mine.example/kovupdate/"},
      {"", "updates.example", "http://updates.example/kovupdate/"},
  };
  for (const Case& c : cases) {
    kovtest::ScopedKovRoot root;
    CleanSettings clean;
    if (c.user) SetSetting(platform::reg::CurrentUser(), "UpdateHost", c.user);
    if (c.machine) SetSetting(platform::reg::LocalMachine(), "UpdateHost", c.machine);
    EXPECT_EQ(CKOVInstaller::DefaultBaseURL(), c.url);
  }
}

TEST(Settings, TrustedSignersSeparatedBySemicolons) {
  kovtest::ScopedKovRoot root;
  CleanSettings clean;
  EXPECT_TRUE(CKOVInstaller::TrustedSigners().empty());
  SetSetting(platform::reg::CurrentUser(), "TrustedSigners", "User Pick");
  EXPECT_EQ(CKOVInstaller::TrustedSigners(), (std::vector<std::string>{"User Pick"}));
  // The machine's list is a policy: the user's value cannot replace it.
  SetSetting(platform::reg::LocalMachine(), "TrustedSigners", " KOV Ltd ;;Other Signer; ");
  EXPECT_EQ(CKOVInstaller::TrustedSigners(), (std::vector<std::string>{"KOV Ltd", "Other Signer"}));
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

TEST(Registration, OnlyVerifiedFilesAreLoadedOrHandedToRegsvr32) {
  kovtest::ScopedKovRoot root;
  kovtest::TempDir dir;
  const std::string marker = dir.Native("registered.txt");
  updtest::SetMarkerVariable(marker);
  kovtest::WriteNativeFile(dir.Native("text.dll"), Bytes("not a library"));
  const std::string withExport = kovtest::BuildWindowsPath(KOV_TEST_REGISTER_MODULE);
  const std::string withoutExport = kovtest::BuildWindowsPath(KOV_TEST_NOREGISTER_MODULE);
  const std::string notLibrary = dir.windows() + "\\text.dll";
  // A quote cannot be in a Windows file name; the Linux side can make one.
  const std::string quoted = dir.windows() + "\\a \"b.dll";
#ifndef _WIN32
  kovtest::WriteNativeFile(dir.Native("a \"b.dll"), Bytes("not a library"));
#endif

  struct Case {
    std::string path;
    int verifier;  // -1 the platform's (the file is unsigned: refused), 0 refuses, 1 accepts
    int markerLines;
    std::string shell;  // the regsvr32 start, if any
  } cases[] = {
      {withExport, -1, 0, ""},
      {withExport, 0, 0, ""},
      {withExport, 1, 1, ""},
      {withoutExport, 1, 0, "open|regsvr32|\"" + withoutExport + "\"||0"},
      {notLibrary, 1, 0, "open|regsvr32|\"" + notLibrary + "\"||0"},
      {quoted, 1, 0, ""},
  };
  CleanSettings clean;
  SetSetting(platform::reg::CurrentUser(), "TrustedSigners", "KOV Ltd");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " verifier " + std::to_string(c.verifier));
    fs::remove(marker);
    CKOVInstaller control;
    std::vector<std::string> verified, shell;
    if (c.verifier >= 0)
      control.m_verifyCodeSignature = [&](std::string_view path, const std::vector<std::string>& signers) {
        verified.push_back(std::string(path) + " by " + (signers.empty() ? "" : signers[0]));
        return c.verifier == 1;
      };
    control.m_shellExecute = [&](std::string_view verb, std::string_view file, std::string_view parameters,
                                 std::string_view directory, int show) {
      shell.push_back(std::string(verb) + "|" + std::string(file) + "|" + std::string(parameters) + "|" +
                      std::string(directory) + "|" + std::to_string(show));
      return true;
    };
    auto entry = std::make_unique<CFileDwonloadInfo>();
    entry->LocalPath = c.path;
    entry->Register = true;
    control.m_serverList.push_back(std::move(entry));
    control.RegisterFiles();

    if (c.verifier >= 0) {
      EXPECT_EQ(verified, (std::vector<std::string>{c.path + " by KOV Ltd"}));
    }
    const std::string lines = fs::exists(marker) ? kovtest::ReadNativeText(marker) : "";
    EXPECT_EQ(lines, std::string(c.markerLines ? "registered\n" : ""));
    EXPECT_EQ(shell, c.shell.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.shell});
    const CKOVInstaller::UpdateStats stats = control.GetStats();
    EXPECT_EQ(stats.registered, c.markerLines || !c.shell.empty() ? 1 : 0);
    EXPECT_EQ(stats.refused, c.verifier == 1 && c.path != quoted ? 0 : 1);
  }
  updtest::SetMarkerVariable("");
}

}  // namespace
