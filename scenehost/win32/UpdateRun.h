// The update run behind a start request: on its own thread it checks the
// installed engine's version and, when the engine is out of date, downloads
// the updater from the scene server, verifies its code signature, runs it
// hidden, waits for it and checks again.
//
// A run never touches its control: what the two share (the start-request
// flag, the windows a message box may be owned by) is an UpdateRunShared
// that both hold. Runs of all controls and processes of the user take turns
// on the updater file (a named mutex around the check, the download and the
// updater's run).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "kov/com/com.h"
#include "platform/thread.h"

inline constexpr wchar_t kDownloadFailureMessage[] = L"Update TORVI3D faile, please check the internet connection";
inline constexpr wchar_t kUpdateFailureMessage[] =
    L"Update TORVI3D faile. error to output update files or update process was terminated by the system.";

// Where the trusted signers of the updater are set (TrustedSigners, REG_SZ,
// names separated by ";"; HKEY_LOCAL_MACHINE before HKEY_CURRENT_USER).
inline constexpr char kSceneHostSettingsKey[] = "Software\\KOV\\scenehost";

struct UpdateRunShared {
  // 1 when the engine may be started; read and cleared by the draw step.
  std::atomic<uint8_t> startRequest{0};

  // The owner of a run's message box: the control's window while it exists,
  // else the window of the container's in-place site, else none.
  void SetControlWindow(HWND window);
  void SetSiteWindow(HWND window);
  HWND MessageOwner() const;

 private:
  mutable platform::CriticalSection m_lock;
  HWND m_controlWindow = nullptr;
  HWND m_siteWindow = nullptr;
};

struct UpdateRunRequest {
  std::shared_ptr<UpdateRunShared> shared;
  std::wstring serverBaseFolder;
  bool vistaOrLater = false;
};

// Starts the run's thread (default stack size, running at once). The thread
// holds a reference to the library until it ends. Null when it cannot start.
HANDLE StartUpdateRun(UpdateRunRequest request, DWORD* threadId);

// The run's body, on the calling thread (the run's thread calls it).
void UpdateEngineThread(const UpdateRunRequest& request);

// A modal message box with an empty caption and OK, owned as said above.
void ShowRunMessage(const UpdateRunShared& shared, const wchar_t* text);

// A known folder (SHGetSpecialFolderPathW, not created); empty on failure.
std::wstring SpecialFolder(int csidl);
