// Helpers of the update control's suites: a page and container that record
// what the control does, a progress view that records its calls, a message
// pump with a time-out, an LZMA packer, manifest texts, and running the
// command-line tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KOVInstaller.h"
#include "process.h"
#include "test_support.h"

namespace updtest {

constexpr int kWaitMs = 120000;  // generous: a stalled task restarts after 20 s

// Dispatches this thread's messages until the condition holds or the time
// runs out.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs);

// The LZMA format with a 13-byte header and the real size (as kovlzma packs).
std::vector<uint8_t> PackLzma(const std::vector<uint8_t>& data);

// One File element of a manifest.
struct ManifestFile {
  std::string name;        // Name (empty: none)
  std::string localName;   // LocalName (empty: none)
  int destPath = 0;
  int version = 1001;
  int length = 0;          // Length in KiB
  bool unzip = false;
  bool registerServer = false;
  bool checkVersion = false;
  int opType = 0;
};
std::string ManifestXml(const std::vector<ManifestFile>& files, const std::string& tempFile = "kovupdate_tmp.xml");

// What the progress view was asked to do, in order ("create", "show",
// "pos 50", "hide", "destroy").
struct ViewLog {
  std::vector<std::string> events;
  int Count(const std::string& event) const;
};

class RecordingView : public IProgressView {
 public:
  explicit RecordingView(std::shared_ptr<ViewLog> log) : log_(std::move(log)) {}
  bool Create(platform::WindowHandle) override {
    Note("create");
    return true;
  }
  void Show() override { Note("show"); }
  void Hide() override { Note("hide"); }
  void SetPos(int32_t percent) override { Note("pos " + std::to_string(percent)); }
  bool GetRect(ViewRect* rect) override {
    *rect = ViewRect{0, 0, 300, 100};
    return true;
  }
  void Destroy() override { Note("destroy"); }

 private:
  void Note(const std::string& event) { log_->events.push_back(event); }
  std::shared_ptr<ViewLog> log_;
};

struct PageCall {
  std::string how;  // "script" (a direct call) or "event" (DoScriptFunc)
  std::string name;
  ScriptArguments arguments;  // as the control passed them
};

class TestPage;

// A document of the test page; it has the page's functions or not.
class TestDocument : public IPageDocument {
 public:
  TestDocument(TestPage* page, bool hasFunctions) : page_(page), hasFunctions_(hasFunctions) {}
  bool CallFunction(const std::string& name, const ScriptArguments& arguments) override;
  int32_t GetFrameCount() override { return static_cast<int32_t>(frames.size()); }
  std::shared_ptr<IPageDocument> GetFrameDocument(int32_t index) override { return frames[static_cast<size_t>(index)]; }

  std::vector<std::shared_ptr<TestDocument>> frames;
  std::vector<std::string> tried;  // names looked up here

 private:
  TestPage* page_;
  bool hasFunctions_;
};

// The container and the page. CheckPlayerVersion sets the engine version
// and, when updatePath is not empty, the update path.
class TestPage : public IKOVContainer,
                 public IPageSite,
                 public IPageBrowser,
                 public IKOVEventSink,
                 public std::enable_shared_from_this<TestPage> {
 public:
  TestPage() : view(std::make_shared<ViewLog>()), top(std::make_shared<TestDocument>(this, true)) {}

  // The container.
  IPageSite* GetClientSite() override { return withSite ? this : nullptr; }
  platform::WindowHandle GetTopLevelWindow(platform::WindowHandle window) override { return window; }
  bool GetWindowRect(platform::WindowHandle, ViewRect* rect) override {
    *rect = topLevelRect;
    return true;
  }
  void PlaceWindow(platform::WindowHandle, const ViewRect& rect) override { placed.push_back(rect); }
  std::unique_ptr<IProgressView> CreateProgressView(platform::WindowHandle) override {
    return std::make_unique<RecordingView>(view);
  }
  std::shared_ptr<IPageBrowser> QueryWebBrowser() override { return shared_from_this(); }
  std::shared_ptr<IPageDocument> GetDocument() override { return top; }
  int32_t DoScriptFunc(const ScriptArguments& arguments) override;

  // The page's side of a call.
  void Handle(const std::string& how, const std::string& name, const ScriptArguments& arguments);
  bool Ready() const;
  int ReadyCount() const;

  CKOVInstaller* control = nullptr;
  std::string updatePath;
  int32_t engineVersion = 2;
  bool withSite = true;
  ViewRect topLevelRect{0, 0, 1000, 700};
  std::vector<ViewRect> placed;
  std::shared_ptr<ViewLog> view;
  std::shared_ptr<TestDocument> top;
  std::vector<PageCall> calls;
  std::function<void(const std::string& name)> onCall;  // runs after the call is recorded
};

// A control on this thread with a test page, in its own prefix root.
// Windows paths and the registry are real there: the system and download
// folders and the settings key are the machine's own (the Wine prefix's), not
// a temporary root. While this lives, what a test adds to the folders goes
// again at the end, an update's state files found at the start (left by a
// test that did not finish) go first, and the settings key is deleted before
// and after. Nothing on Linux, where the test's prefix root is its own.
class KeptMachineState {
 public:
  explicit KeptMachineState(const CKOVUpdateManifest& folders);
  ~KeptMachineState();
  KeptMachineState(const KeptMachineState&) = delete;
  KeptMachineState& operator=(const KeptMachineState&) = delete;

 private:
  std::vector<std::string> folders_;  // host paths
  std::vector<std::string> entries_;  // what they held at the start
};

class ControlFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = std::make_shared<TestPage>();
    folders_.SetupFolders();
    kept_ = std::make_unique<KeptMachineState>(folders_);
  }
  void TearDown() override {
    control_.reset();
    kept_.reset();
  }

  // Makes the control and its window (the update starts).
  void Start(int32_t wbType = 1);
  // The installed file, the download and the system folder, as host paths.
  std::string SystemNative(const std::string& name) const;
  std::string DownloadNative(const std::string& name) const;
  void WriteWindows(const std::string& windowsPath, const std::vector<uint8_t>& bytes) const;
  bool ExistsWindows(const std::string& windowsPath) const;

  kovtest::ScopedKovRoot root_;
  CKOVUpdateManifest folders_;  // the control's folders, known before it exists
  std::shared_ptr<TestPage> page_;
  std::unique_ptr<CKOVInstaller> control_;
  std::unique_ptr<KeptMachineState> kept_;
};

using kovtest::ProcessResult;
using kovtest::RunProgram;

std::vector<uint8_t> Bytes(const std::string& text);

// Names the file the test COM server's DllRegisterServer appends to ("" for
// none).
void SetMarkerVariable(const std::string& value);

}  // namespace updtest
