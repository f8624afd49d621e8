// The engine update control: from the creation of its window it asks the
// page for the engine version and the update location, fetches the update
// manifest, downloads what is due, installs it (moved, or unpacked from
// LZMA), registers COM servers, keeps a progress dialog current and finally
// tells the page that the engine is ready.
//
// The control talks to its container (client site, windows, the progress
// dialog) through IKOVContainer and to the page through PageScript.h; the
// download engine's threads reach it only through the messages that the
// download manager posts to its window. Everything else runs on the thread
// that owns the window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FileDownloadManager.h"
#include "KOVUpdateManifest.h"
#include "PageScript.h"
#include "ProgressView.h"
#include "platform/messages.h"

// What the control needs of its container.
class IKOVContainer {
 public:
  virtual ~IKOVContainer() = default;
  // The control's client site, through which the page's documents are
  // reached; null when there is none.
  virtual IPageSite* GetClientSite() = 0;
  // The outermost window above the control's window: the parent while a
  // window is a child, else the owner, until there is none.
  virtual platform::WindowHandle GetTopLevelWindow(platform::WindowHandle control) = 0;
  // The window's rectangle in screen coordinates; false when unknown.
  virtual bool GetWindowRect(platform::WindowHandle window, ViewRect* rect) = 0;
  // Moves the window without repainting, then shows and updates it.
  virtual void PlaceWindow(platform::WindowHandle window, const ViewRect& rect) = 0;
  // A new progress dialog centred on the window (not created yet).
  virtual std::unique_ptr<IProgressView> CreateProgressView(platform::WindowHandle centre) = 0;
};

// A container without a page or a screen: the control's window is the only
// window and the progress dialog is drawn on standard error.
class CHeadlessContainer : public IKOVContainer {
 public:
  IPageSite* GetClientSite() override { return nullptr; }
  platform::WindowHandle GetTopLevelWindow(platform::WindowHandle control) override { return control; }
  bool GetWindowRect(platform::WindowHandle, ViewRect*) override { return false; }
  void PlaceWindow(platform::WindowHandle, const ViewRect&) override {}
  std::unique_ptr<IProgressView> CreateProgressView(platform::WindowHandle) override {
    return std::make_unique<TerminalProgressView>();
  }
};

class CKOVInstaller : public CKOVUpdateManifest {
 public:
  // The control's settings: values under this key of HKEY_CURRENT_USER, else
  // of HKEY_LOCAL_MACHINE (the trusted signers, a policy, the other way
  // round: platform::TrustedSigners).
  static constexpr const char* kSettingsKey = "Software\\KOV\\Automation";
  static constexpr const char* kUpdateHostValue = "UpdateHost";  // REG_SZ, default "localhost"
  static constexpr uint32_t kWmSize = 0x0005;

  // A null container is a headless one.
  explicit CKOVInstaller(IKOVContainer* container = nullptr);
  ~CKOVInstaller() override;

  // --- What the page and the container set.
  int32_t get_wbType() const { return m_wbType; }
  void put_wbType(int32_t value) { m_wbType = value; }
  void SetEngineVersion(int32_t version) { m_engineVersion = version; }
  // A path that is not empty becomes the base URL (it ends with "/").
  void SetUpdatePath(const std::string& path);
  // The connection point of the control's events (DoScriptFunc).
  KOVEventSource& GetEventSource() { return m_events; }

  // --- The control's window: its creation starts the update, its
  // destruction stops it. The window's messages are dispatched by the
  // thread that created it.
  bool CreateControlWindow();
  void DestroyControlWindow();
  // After the window is gone (its destruction has run OnDestroy): nothing
  // is posted to it any more. For hosts that own the window themselves.
  void DetachWindow();
  platform::WindowHandle GetWindowHandle() const { return m_hWnd; }
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam);

  // --- The update procedure.
  intptr_t OnCreate(platform::WindowHandle window);
  intptr_t OnDestroy();
  void OnSize();
  void OnDownloadProgress(CFileDwonloadInfo* entry);
  void OnDownloadComplete(CFileDwonloadInfo* entry);
  void OnDownloadFailed(CFileDwonloadInfo* entry);

  void StartManifestDownload();
  void ProcessManifest();
  void StartFileDownloads();
  void ShowProgressDialog();
  int32_t AddDownload(CFileDwonloadInfo* entry, uint32_t threads, int overwrite);
  void StopAllDownloads() { m_downloadManager.StopAllDownloads(); }
  // Moves the download into place; true when the file is there.
  bool InstallDownloadedFile(const std::string& localPath, const std::string& downloadPath);
  // Unpacks the LZMA-packed download into place; true when the file is there.
  bool UnzipFile(const std::string& localPath, const std::string& downloadPath);
  void ResetUpdate();

  // --- The page's functions (PageScript.cpp). CallOnKOVReady ends the
  // update (ResetUpdate) before it returns.
  bool CallCheckPlayerVersion();
  bool CallOnKOVReady(int32_t value);

  // --- Rules, for the handlers and their tests.
  // The update's percentage: 100 x done / total to the nearest integer
  // (halves up), limited to 0..100; 0 when the total is 0.
  static int32_t ProgressPercent(uint64_t done, uint64_t total);
  // Where the control's window goes while the dialog is shown: centred in
  // the top-level window, with the dialog's size.
  static ViewRect CentredPlacement(const ViewRect& topLevel, const ViewRect& dialog);
  // The default base URL: "http://" + the UpdateHost setting + "/kovupdate/".
  static std::string DefaultBaseURL();
  // The accepted signers of registered files (the TrustedSigners setting,
  // platform::TrustedSigners); empty: any valid signature.
  static std::vector<std::string> TrustedSigners();
  // A string setting of the control (the user's, else the machine's); false
  // when it is not set or empty.
  static bool ReadSetting(const char* name, std::string* value);

  // --- Registration of downloaded COM servers. The signature check and the
  // shell are the platform's; tests replace them.
  using VerifyFunction = std::function<bool(std::string_view path, const std::vector<std::string>& signers)>;
  using ShellFunction = std::function<bool(std::string_view verb, std::string_view file, std::string_view parameters,
                                           std::string_view directory, int showCommand)>;
  VerifyFunction m_verifyCodeSignature;
  ShellFunction m_shellExecute;

  // --- What the last update did (for hosts that report it).
  struct UpdateStats {
    bool manifestFetched = false;  // the manifest arrived
    bool manifestRead = false;     // ... and it was one the control could read
    int32_t due = 0;               // files in the update list
    int32_t installed = 0;         // moved or unpacked into place
    int32_t failed = 0;            // not downloaded, or not installed
    int32_t removed = 0;           // obsolete files deleted
    int32_t registered = 0;        // registration called, or regsvr32 started
    int32_t refused = 0;           // not registered: the signature did not verify
    bool ready = false;            // the page has been told ready
  };
  UpdateStats GetStats() const;

  // The script caller (only while an update runs with wbType 0) and the
  // progress dialog (only while files are fetched).
  PageScriptCaller* GetScriptCaller() const { return m_pScriptCaller.get(); }
  IProgressView* GetProgressView() const { return m_pProcess.get(); }
  const CFileDwonloadInfo* GetManifestEntry() const { return m_pManifestEntry.get(); }
  uint64_t GetUpdateTotal() const { return m_updateTotal; }
  FileDownloadManager& GetDownloadManager() { return m_downloadManager; }

 protected:
  void RegisterComServer(const std::string& path) override;

 private:
  // The end of an update: register, tell the page, then (when asked) save
  // the manifest and remove obsolete files.
  void FinishUpdate(bool saveManifest, bool removeObsolete);
  void RemoveObsolete();
  void NoteOutcome(const CFileDwonloadInfo* entry, bool installed);
  // Installs an entry's download, and that of every entry that shares its
  // download (duplicates in the manifest fetch one file); true when all are in place.
  bool InstallDownloads(CFileDwonloadInfo* entry);
  // The entries whose download is another entry's (same download path).
  std::map<CFileDwonloadInfo*, std::vector<CFileDwonloadInfo*>> m_sharers;

  CHeadlessContainer m_headless;
  IKOVContainer* m_pContainer;
  // Shared so that a call in progress keeps it while the page ends the update.
  std::shared_ptr<PageScriptCaller> m_pScriptCaller;
  platform::WindowHandle m_hTopLevel = nullptr;
  std::unique_ptr<IProgressView> m_pProcess;
  int32_t m_wbType = 0;
  std::string m_checkFunctionName = "CheckPlayerVersion";
  std::string m_readyFunctionName = "OnKOVReady";
  // The manifest entry outlives the download manager's tasks.
  std::unique_ptr<CFileDwonloadInfo> m_pManifestEntry;
  FileDownloadManager m_downloadManager;
  uint64_t m_updateTotal = 0;
  KOVEventSource m_events;
  platform::WindowHandle m_hWnd = nullptr;
  std::unique_ptr<platform::MessageWindow> m_window;
  // Set once the page is being told ready, or the window is going: messages
  // that arrive later (also those dispatched while tasks are deleted) change
  // nothing.
  bool m_bFinished = false;
  UpdateStats m_stats;
  std::map<const CFileDwonloadInfo*, bool> m_outcomes;  // entry -> installed
  std::set<const CFileDwonloadInfo*> m_failedEntries;  // files not in place: failed downloads and installs
};
