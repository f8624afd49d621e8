#include "UpdateRun.h"

#include <shellapi.h>
#include <shlobj.h>
#include <urlmon.h>

#include <mutex>

#include "Callback.h"
#include "DownloadProgress.h"
#include "EngineVersion.h"
#include "SceneFolders.h"
#include "platform/trust.h"

namespace {

// One run at a time writes, verifies and runs the updater file: the runs of
// every control of every process of the session take turns.
constexpr wchar_t kRunMutexName[] = L"Torvi3DUpdaterRun";

class RunTurn {
 public:
  RunTurn() : m_mutex(::CreateMutexW(nullptr, FALSE, kRunMutexName)) {
    // An owner that ended without letting go (abandoned) hands over too.
    if (m_mutex) {
      const DWORD wait = ::WaitForSingleObject(m_mutex, INFINITE);
      m_owned = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
  }
  ~RunTurn() {
    if (m_owned) ::ReleaseMutex(m_mutex);
    if (m_mutex) ::CloseHandle(m_mutex);
  }
  RunTurn(const RunTurn&) = delete;
  RunTurn& operator=(const RunTurn&) = delete;

 private:
  HANDLE m_mutex;
  bool m_owned = false;
};

bool EngineIsCurrent(const std::wstring& enginePath) {
  const std::string path = kov::com::Narrow(enginePath);
  return !path.empty() && scenehost::IsEngineCurrent(path);
}

// Runs the downloaded updater hidden and waits for it, when its code
// signature verifies. The file is held open against changes from the check
// until the updater has been started, so that what runs is what was checked.
void RunVerifiedUpdater(const std::wstring& target) {
  HANDLE file = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string path = kov::com::Narrow(target);
  if (!path.empty() &&
      platform::VerifyCodeSignature(path, platform::TrustedSigners(kSceneHostSettingsKey))) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    info.lpVerb = nullptr;
    info.lpFile = target.c_str();
    info.lpParameters = L"";
    info.lpDirectory = nullptr;
    info.nShow = SW_HIDE;
    if (::ShellExecuteExW(&info) && info.hProcess) {
      ::WaitForSingleObject(info.hProcess, INFINITE);
      ::CloseHandle(info.hProcess);
    }
  }
  ::CloseHandle(file);
}

enum class Outcome { kCurrent, kDownloadFailed, kStillOld };

Outcome CheckAndUpdate(const UpdateRunRequest& request) {
  scenehost::DownloadProgress& progress = CCallback::Instance().Progress();
  const std::wstring enginePath = scenehost::EngineLibraryPath(SpecialFolder(CSIDL_PROGRAM_FILES));
  RunTurn turn;
  if (EngineIsCurrent(enginePath)) return Outcome::kCurrent;

  const std::wstring url = scenehost::UpdaterUrl(request.serverBaseFolder);
  const std::wstring localAppData = SpecialFolder(CSIDL_LOCAL_APPDATA);
  ::CreateDirectoryW(scenehost::UpdaterFolder(localAppData, request.vistaOrLater).c_str(), nullptr);
  const std::wstring target = scenehost::UpdaterTarget(localAppData, request.vistaOrLater);

  progress.SetBar(true);
  if (::URLDownloadToFileW(nullptr, url.c_str(), target.c_str(), 0, &CCallback::Instance()) != S_OK)
    return Outcome::kDownloadFailed;
  progress.SetBar(false);
  RunVerifiedUpdater(target);
  ::DeleteFileW(target.c_str());
  return EngineIsCurrent(enginePath) ? Outcome::kCurrent : Outcome::kStillOld;
}

DWORD WINAPI RunThread(void* parameter) {
  HMODULE self = nullptr;
  {
    std::unique_ptr<UpdateRunRequest> request(static_cast<UpdateRunRequest*>(parameter));
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&RunThread), &self);
    const HRESULT com = ::CoInitialize(nullptr);
    UpdateEngineThread(*request);
    if (SUCCEEDED(com)) ::CoUninitialize();
  }
  // The reference StartUpdateRun took for this thread.
  ::FreeLibraryAndExitThread(self, 0);
  return 0;
}

}  // namespace

void UpdateRunShared::SetControlWindow(HWND window) {
  std::lock_guard<platform::CriticalSection> hold(m_lock);
  m_controlWindow = window;
}

void UpdateRunShared::SetSiteWindow(HWND window) {
  std::lock_guard<platform::CriticalSection> hold(m_lock);
  m_siteWindow = window;
}

HWND UpdateRunShared::MessageOwner() const {
  std::lock_guard<platform::CriticalSection> hold(m_lock);
  if (m_controlWindow && ::IsWindow(m_controlWindow)) return m_controlWindow;
  if (m_siteWindow && ::IsWindow(m_siteWindow)) return m_siteWindow;
  return nullptr;
}

std::wstring SpecialFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (!::SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE)) return {};
  return path;
}

void ShowRunMessage(const UpdateRunShared& shared, const wchar_t* text) {
  ::MessageBoxW(shared.MessageOwner(), text, L"", MB_OK);
}

void UpdateEngineThread(const UpdateRunRequest& request) {
  CCallback::Instance().Progress().SetPrefix(scenehost::kUpdatePrefix);
  switch (CheckAndUpdate(request)) {
    case Outcome::kCurrent:
      request.shared->startRequest.store(1);
      break;
    case Outcome::kDownloadFailed:
      // The flag stays as it is; the display keeps its last text and bar.
      ShowRunMessage(*request.shared, kDownloadFailureMessage);
      break;
    case Outcome::kStillOld:
      ShowRunMessage(*request.shared, kUpdateFailureMessage);
      request.shared->startRequest.store(0);
      break;
  }
}

HANDLE StartUpdateRun(UpdateRunRequest request, DWORD* threadId) {
  // The thread keeps the library loaded until its last instruction.
  HMODULE self = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&RunThread), &self))
    return nullptr;
  auto* owned = new UpdateRunRequest(std::move(request));
  HANDLE thread = ::CreateThread(nullptr, 0, &RunThread, owned, 0, threadId);
  if (!thread) {
    delete owned;
    ::FreeLibrary(self);
  }
  return thread;
}
