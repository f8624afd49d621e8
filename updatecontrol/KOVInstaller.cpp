#include "KOVInstaller.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "LzmaDecode.h"
#include "platform/abi.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/thread.h"
#include "platform/trust.h"


namespace {

// DllRegisterServer: HRESULT STDAPICALLTYPE DllRegisterServer(void).
using DllRegisterServerProc = int32_t(KOV_STDCALL*)();

constexpr char kDefaultUpdateHost[] = "localhost";
constexpr uint32_t kMaxSettingSize = 64 * 1024;

}  // namespace

CKOVInstaller::CKOVInstaller(IKOVContainer* container)
    : m_verifyCodeSignature([](std::string_view path, const std::vector<std::string>& signers) {
        return platform::VerifyCodeSignature(path, signers);
      }),
      m_shellExecute([](std::string_view verb, std::string_view file, std::string_view parameters,
                        std::string_view directory, int showCommand) {
        return platform::ShellExecute(verb, file, parameters, directory, showCommand);
      }),
      m_pContainer(container ? container : &m_headless) {}

CKOVInstaller::~CKOVInstaller() {
  DestroyControlWindow();
  m_downloadManager.StopAllDownloads();
}

void CKOVInstaller::SetUpdatePath(const std::string& path) {
  if (!path.empty()) m_baseURL = path;
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------

bool CKOVInstaller::CreateControlWindow() {
  if (m_window) return false;
  auto window = std::make_unique<platform::MessageWindow>();
  if (!window->Create([this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
        return WindowProc(message, wParam, lParam);
      }))
    return false;
  m_window = std::move(window);
  OnCreate(m_window->Handle());
  return true;
}

void CKOVInstaller::DestroyControlWindow() {
  if (!m_window) return;
  OnDestroy();
  m_window->Destroy();
  m_window.reset();
  DetachWindow();
}

void CKOVInstaller::DetachWindow() {
  m_hWnd = nullptr;
  m_downloadManager.SetWindow(nullptr);
}

intptr_t CKOVInstaller::WindowProc(uint32_t message, uintptr_t, intptr_t lParam) {
  auto* entry = reinterpret_cast<CFileDwonloadInfo*>(lParam);
  switch (message) {
    case WM_KOV_PROGRESS:
      OnDownloadProgress(entry);
      return 0;
    case WM_KOV_FILEDONE:
      OnDownloadComplete(entry);
      return 0;
    case WM_KOV_FILEFAILED:
      OnDownloadFailed(entry);
      return 0;
    case kWmSize:
      OnSize();
      return 0;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Creation and destruction
// ---------------------------------------------------------------------------

intptr_t CKOVInstaller::OnCreate(platform::WindowHandle window) {
  m_hWnd = window;
  m_engineVersion = 2;
  m_isWow64 = false;
  m_pManifestEntry.reset();
  m_updateList.clear();
  m_bFinished = false;
  m_stats = UpdateStats{};
  m_outcomes.clear();
  m_failedEntries.clear();
  m_sharers.clear();

  m_downloadManager.SetWindow(window);
  m_checkFunctionName = "CheckPlayerVersion";
  m_readyFunctionName = "OnKOVReady";
  m_baseURL = DefaultBaseURL();

  SetupFolders();
  m_manifestName = "kovupdate.xml";
  m_savedManifestName = "kovupdate_tmp.xml";

  if (m_wbType == 0) m_pScriptCaller = std::make_shared<PageScriptCaller>(m_pContainer->GetClientSite());
  m_hTopLevel = m_pContainer->GetTopLevelWindow(window);

  // The page sets the engine version and the update path in here. It may
  // also take the window away; then nothing is started for it.
  CallCheckPlayerVersion();
  if (m_bFinished) return 0;
  StartManifestDownload();
  return 0;
}

intptr_t CKOVInstaller::OnDestroy() {
  // Messages dispatched while the tasks are deleted find the update over.
  m_bFinished = true;
  if (m_pProcess) {
    m_pProcess->Destroy();
    m_pProcess.reset();
  }
  ResetUpdate();
  const std::string leftover = m_downloadFolder + m_manifestName;
  if (!m_downloadFolder.empty() && platform::PathExists(leftover)) platform::DeleteFile(leftover);
  return 0;
}

int32_t CKOVInstaller::AddDownload(CFileDwonloadInfo* entry, uint32_t threads, int overwrite) {
  const int32_t position = m_downloadManager.AddDownload(entry, threads, overwrite);
  // Making the task dispatches this thread's messages: when the window went
  // (or the update ended) meanwhile, its downloads have been stopped
  // already, and this one must not run on without it.
  if (m_bFinished) StopAllDownloads();
  return position;
}

void CKOVInstaller::ResetUpdate() {
  m_updateList.clear();
  StopAllDownloads();
  m_hTopLevel = nullptr;
  m_pScriptCaller.reset();
  if (m_pProcess) {
    m_pProcess->Destroy();
    m_pProcess.reset();
  }
}

// ---------------------------------------------------------------------------
// The manifest and the downloads
// ---------------------------------------------------------------------------

void CKOVInstaller::StartManifestDownload() {
  const std::string path = m_systemFolder + m_manifestName;
  // An old copy would count as downloaded already.
  if (platform::PathExists(path)) platform::DeleteFile(path);
  m_pManifestEntry = std::make_unique<CFileDwonloadInfo>();
  m_pManifestEntry->URL = m_baseURL + m_manifestName;
  m_pManifestEntry->DownloadPath = path;
  m_pManifestEntry->LocalPath = path;
  m_pManifestEntry->Register = false;
  AddDownload(m_pManifestEntry.get(), 1, 1);
}

void CKOVInstaller::ProcessManifest() {
  if (!m_pManifestEntry) return;
  m_serverList.clear();
  m_stats.manifestRead = ParseManifest(m_pManifestEntry->DownloadPath, m_serverList);
  // A saved-manifest name that names a file of this update would lose it.
  CheckSavedManifestName();
  m_savedList.clear();
  ParseManifest(m_systemFolder + m_savedManifestName, m_savedList);
  CheckSavedManifestName();
  BuildUpdateList();
  uint64_t kib = 0;
  for (const CFileDwonloadInfo* entry : m_updateList)
    if (entry->Length > 0) kib += static_cast<uint64_t>(entry->Length);
  m_updateTotal = kib * 1024;
}

void CKOVInstaller::StartFileDownloads() {
  if (m_updateList.empty()) return;
  ShowProgressDialog();
  m_stats.due = static_cast<int32_t>(m_updateList.size());
  // Entries that share a download path (a Name given twice) share one
  // download: only the first fetches it, the others are installed from it.
  m_sharers.clear();
  std::vector<CFileDwonloadInfo*> fetched;
  for (CFileDwonloadInfo* entry : m_updateList) {
    CFileDwonloadInfo* first = nullptr;
    for (CFileDwonloadInfo* earlier : fetched)
      if (SamePath(earlier->DownloadPath, entry->DownloadPath)) first = earlier;
    if (first)
      m_sharers[first].push_back(entry);
    else
      fetched.push_back(entry);
  }
  // Making a task dispatches this thread's messages, so the handlers may run
  // between two additions; the list is walked by position.
  for (size_t i = 0; i < fetched.size() && !m_bFinished; ++i) {
    CFileDwonloadInfo* entry = fetched[i];
    // A due entry always gets the bytes the server publishes now: a file of
    // an earlier update left at the download path is never taken as this
    // download. Where the download path is the installed file itself, that
    // file stays until the new one replaces it whole (overwrite).
    const bool inPlace = SamePath(entry->DownloadPath, entry->LocalPath);
    if (!inPlace && platform::PathExists(entry->DownloadPath)) platform::DeleteFile(entry->DownloadPath);
    AddDownload(entry, 1, inPlace ? 1 : 0);
  }
}

void CKOVInstaller::ShowProgressDialog() {
  if (m_pProcess) return;
  std::unique_ptr<IProgressView> view = m_pContainer->CreateProgressView(m_hTopLevel);
  // Without a dialog the update runs on; progress then changes nothing.
  if (!view || !view->Create(m_hWnd)) return;
  m_pProcess = std::move(view);
  m_pProcess->Show();
  platform::Sleep(0);
}

// ---------------------------------------------------------------------------
// The handlers
// ---------------------------------------------------------------------------

int32_t CKOVInstaller::ProgressPercent(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  if (done >= total) return 100;
  // done < total; keep 100 x done within 64 bits.
  while (total > (uint64_t{1} << 56)) {
    total >>= 1;
    done >>= 1;
  }
  const uint64_t percent = (done * 100 + total / 2) / total;
  return static_cast<int32_t>(percent > 100 ? 100 : percent);
}

void CKOVInstaller::OnDownloadProgress(CFileDwonloadInfo* entry) {
  if (m_bFinished || !entry || entry == m_pManifestEntry.get() || m_updateTotal == 0 || !m_pProcess) return;
  uint64_t done = 0;
  for (const CFileDwonloadInfo* e : m_updateList)
    done += static_cast<uint32_t>(e->downloaded.load(std::memory_order_relaxed));
  const int32_t percent = ProgressPercent(done, m_updateTotal);
  m_pProcess->SetPos(percent);
  platform::Sleep(0);
  // Destroyed later, when the update ends.
  if (percent == 100) m_pProcess->Hide();
}

void CKOVInstaller::OnDownloadComplete(CFileDwonloadInfo* entry) {
  if (!entry) return;
  entry->done = true;
  if (m_bFinished) return;
  if (entry == m_pManifestEntry.get()) {
    m_stats.manifestFetched = true;
    ProcessManifest();
    if (!m_updateList.empty()) {
      StartFileDownloads();
      return;
    }
    // Nothing to fetch: the manifest is kept only when it removes files.
    const bool removes = !m_removalList.empty();
    FinishUpdate(removes, removes);
    return;
  }
  InstallDownloads(entry);
  for (const CFileDwonloadInfo* e : m_updateList)
    if (!e->done) return;
  // With a file missing the manifest is not saved, whichever entry ended
  // last, so that the next update fetches it again.
  if (!m_failedEntries.empty()) {
    FinishUpdate(false, false);
    return;
  }
  FinishUpdate(true, !m_removalList.empty());
}

void CKOVInstaller::OnDownloadFailed(CFileDwonloadInfo* entry) {
  if (!entry) return;
  entry->done = true;
  if (m_bFinished) return;
  if (entry != m_pManifestEntry.get()) {
    std::vector<CFileDwonloadInfo*> group{entry};
    if (auto it = m_sharers.find(entry); it != m_sharers.end()) group.insert(group.end(), it->second.begin(), it->second.end());
    for (CFileDwonloadInfo* e : group) {
      e->done = true;
      if (m_outcomes.count(e)) continue;
      NoteOutcome(e, false);
      m_failedEntries.insert(e);
    }
  }
  for (const CFileDwonloadInfo* e : m_updateList)
    if (!e->done) return;
  // The manifest is not saved, so the next update tries again.
  FinishUpdate(false, false);
}

void CKOVInstaller::FinishUpdate(bool saveManifest, bool removeObsolete) {
  m_bFinished = true;
  RegisterFiles();
  m_stats.ready = true;
  CallOnKOVReady(1);
  if (saveManifest) SaveManifest();
  if (removeObsolete) RemoveObsolete();
}

void CKOVInstaller::RemoveObsolete() {
  std::vector<const CFileDwonloadInfo*> present;
  for (const CFileDwonloadInfo* entry : m_removalList)
    if (platform::PathExists(entry->LocalPath)) present.push_back(entry);
  RemoveObsoleteFiles();
  for (const CFileDwonloadInfo* entry : present)
    if (!platform::PathExists(entry->LocalPath)) ++m_stats.removed;
}

void CKOVInstaller::NoteOutcome(const CFileDwonloadInfo* entry, bool installed) { m_outcomes[entry] = installed; }

bool CKOVInstaller::InstallDownloads(CFileDwonloadInfo* entry) {
  std::vector<CFileDwonloadInfo*> group{entry};
  if (auto it = m_sharers.find(entry); it != m_sharers.end()) group.insert(group.end(), it->second.begin(), it->second.end());
  // Unpacking leaves the download where it is; a move takes it away, so
  // every move but the last is a copy, and none is when one entry is
  // installed at the download path itself.
  std::vector<CFileDwonloadInfo*> moves;
  bool keepDownload = false;
  for (CFileDwonloadInfo* e : group) {
    if (e->Unzip) continue;
    if (SamePath(e->LocalPath, e->DownloadPath)) keepDownload = true;
    else moves.push_back(e);
  }
  bool all = true;
  for (CFileDwonloadInfo* e : group) {
    bool installed;
    if (e->Unzip) {
      installed = UnzipFile(e->LocalPath, e->DownloadPath);
    } else if (SamePath(e->LocalPath, e->DownloadPath)) {
      installed = true;
    } else if (keepDownload || e != moves.back()) {
      installed = platform::CopyFile(e->DownloadPath, e->LocalPath, false);
    } else {
      installed = InstallDownloadedFile(e->LocalPath, e->DownloadPath);
    }
    if (e != entry) {
      e->done = true;
      e->Length = entry->Length;
      e->downloaded.store(entry->downloaded.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    NoteOutcome(e, installed);
    // A task that stopped and then completed after all has its file; a file
    // that could not be moved or unpacked is missing like a failed download.
    if (installed)
      m_failedEntries.erase(e);
    else
      m_failedEntries.insert(e);
    all = all && installed;
  }
  return all;
}

CKOVInstaller::UpdateStats CKOVInstaller::GetStats() const {
  UpdateStats stats = m_stats;
  stats.installed = 0;
  stats.failed = 0;
  for (const auto& [entry, installed] : m_outcomes) ++(installed ? stats.installed : stats.failed);
  return stats;
}

void CKOVInstaller::OnSize() {
  if (!m_pProcess) return;
  ViewRect topLevel, dialog;
  if (!m_pContainer->GetWindowRect(m_hTopLevel, &topLevel) || !m_pProcess->GetRect(&dialog)) return;
  m_pContainer->PlaceWindow(m_hWnd, CentredPlacement(topLevel, dialog));
}

ViewRect CKOVInstaller::CentredPlacement(const ViewRect& topLevel, const ViewRect& dialog) {
  const int32_t x = topLevel.Width() / 2 - dialog.Width() / 2;
  const int32_t y = topLevel.Height() / 2 - dialog.Height() / 2;
  return ViewRect{x, y, x + dialog.Width(), y + dialog.Height()};
}

// ---------------------------------------------------------------------------
// Installing
// ---------------------------------------------------------------------------

bool CKOVInstaller::InstallDownloadedFile(const std::string& localPath, const std::string& downloadPath) {
  if (localPath == downloadPath) return true;
  // A move within the volume replaces the installed file at once; across
  // volumes the system copies it over and then deletes the download.
  return platform::MoveFile(downloadPath, localPath, platform::kMoveReplaceExisting | platform::kMoveCopyAllowed);
}

bool CKOVInstaller::UnzipFile(const std::string& localPath, const std::string& downloadPath) {
  // The unpacked bytes are written beside the download as they are decoded
  // (memory stays bounded whatever the stated size, which must fit on the
  // volume) and moved into place whole: a failed unpack, write or move leaves
  // the installed file as it was.
  const std::string temporary = downloadPath + "_tmp";
  if (lzmaGetDeCodeFileSize(downloadPath.c_str()) <= 0) return false;
  if (!kovlzma::UnpackFile(downloadPath.c_str(), temporary.c_str())) return false;
  if (InstallDownloadedFile(localPath, temporary)) return true;
  platform::DeleteFile(temporary);
  return false;
}

// ---------------------------------------------------------------------------
// Registering
// ---------------------------------------------------------------------------

void CKOVInstaller::RegisterComServer(const std::string& path) {
  // Downloaded code is neither loaded nor handed to regsvr32 unless its
  // signature verifies.
  if (!m_verifyCodeSignature || !m_verifyCodeSignature(path, TrustedSigners())) {
    ++m_stats.refused;
    return;
  }
  bool registered = false;
  {
    platform::ComApartment apartment;
    if (std::unique_ptr<platform::Module> module = platform::Module::Load(path)) {
      if (auto proc = reinterpret_cast<DllRegisterServerProc>(module->Find("DllRegisterServer"))) {
        proc();
        registered = true;
      }
    }
  }
  if (!registered) {
    // One quoted parameter: a path with spaces must not become several
    // arguments naming another file. A quote cannot be part of it.
    if (path.find('"') != std::string::npos || !m_shellExecute) {
      ++m_stats.refused;
      return;
    }
    registered = m_shellExecute("open", "regsvr32", "\"" + path + "\"", "", platform::kSwHide);
  }
  if (registered) ++m_stats.registered;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

bool CKOVInstaller::ReadSetting(const char* name, std::string* value) {
  return platform::reg::ReadString(platform::reg::CurrentUser(), kSettingsKey, name, value, kMaxSettingSize) ||
         platform::reg::ReadString(platform::reg::LocalMachine(), kSettingsKey, name, value, kMaxSettingSize);
}

std::string CKOVInstaller::DefaultBaseURL() {
  std::string host;
  if (!ReadSetting(kUpdateHostValue, &host)) host = kDefaultUpdateHost;
  return "http://" + host + "/kovupdate/";
}

std::vector<std::string> CKOVInstaller::TrustedSigners() { return platform::TrustedSigners(); }
