// The update control's side of the download engine: one facade per control,
// one facade task per manifest entry, and the facade's notifications (which
// arrive on the engine's threads) turned into messages posted to the
// control's window.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FileDwonloadInfo.h"
#include "HttpDownload.h"
#include "platform/messages.h"
#include "platform/thread.h"

// Messages to the control's window; wParam 0, lParam the entry.
constexpr uint32_t WM_KOV_PROGRESS = platform::kWmUser + 219;    // the entry's byte count changed
constexpr uint32_t WM_KOV_FILEDONE = platform::kWmUser + 220;    // the entry's file is complete
constexpr uint32_t WM_KOV_FILEFAILED = platform::kWmUser + 221;  // the entry's task cannot be made, or stopped
static_assert(WM_KOV_PROGRESS == 0x4DB && WM_KOV_FILEDONE == 0x4DC && WM_KOV_FILEFAILED == 0x4DD);

// One download of the manager: a facade task seen from the control.
class IKOVFileDownloadTask {
 public:
  virtual int32_t CreateDownload(const char* url, const char* downloadPath, uint32_t threads, int overwrite) = 0;
  virtual int32_t GetDownloadSize() = 0;
  virtual int32_t StartDownload() = 0;
  virtual int32_t Reserved3() = 0;
  virtual int32_t StopDownload() = 0;
  virtual int32_t ReleaseDownload() = 0;
  virtual int32_t Reserved6() = 0;
  virtual int32_t GetDownloadType() = 0;
  virtual int32_t GetDownloadID() = 0;
  virtual int32_t GetProtocol() = 0;
  virtual const char* GetName() = 0;
  virtual const char* GetURL() = 0;
  virtual const char* GetDescription() = 0;
  virtual int32_t GetStatus() = 0;
  virtual void SetStatus(int32_t status) = 0;
  virtual ~IKOVFileDownloadTask() = default;
};

class CKOVFileDownloadTask : public IKOVFileDownloadTask {
 public:
  static constexpr int32_t kStatusCompleted = 5;

  explicit CKOVFileDownloadTask(IHttpDownloadIF* download) : m_pDownload(download) {}
  ~CKOVFileDownloadTask() override;
  CKOVFileDownloadTask(const CKOVFileDownloadTask&) = delete;
  CKOVFileDownloadTask& operator=(const CKOVFileDownloadTask&) = delete;

  // The facade's task id, or its negative result code.
  int32_t CreateDownload(const char* url, const char* downloadPath, uint32_t threads, int overwrite) override;
  int32_t GetDownloadSize() override;
  int32_t StartDownload() override;
  int32_t Reserved3() override { return 0; }
  int32_t StopDownload() override;
  // Deletes the facade task and keeps its temporary file; the facade is
  // forgotten.
  int32_t ReleaseDownload() override;
  int32_t Reserved6() override { return 0; }
  int32_t GetDownloadType() override { return 0; }
  int32_t GetDownloadID() override { return m_nID; }
  int32_t GetProtocol() override { return 3; }
  const char* GetName() override { return m_strName.c_str(); }
  const char* GetURL() override { return m_strURL.c_str(); }
  const char* GetDescription() override { return m_strDescription.c_str(); }
  int32_t GetStatus() override { return m_nStatus; }
  void SetStatus(int32_t status) override { m_nStatus = status; }

 private:
  IHttpDownloadIF* m_pDownload;  // the manager's
  int32_t m_nID = -1;
  std::string m_strURL;
  std::atomic<int32_t> m_nStatus{0};
  std::string m_strName;
  std::string m_strDescription;
};

class FileDownloadManager {
 public:
  static constexpr uint32_t kMaxRunningTasks = 16;
  static constexpr uint32_t kMaxThreadsPerTask = 2;

  FileDownloadManager();
  ~FileDownloadManager();
  FileDownloadManager(const FileDownloadManager&) = delete;
  FileDownloadManager& operator=(const FileDownloadManager&) = delete;

  // The window the messages go to (the control's).
  void SetWindow(platform::WindowHandle window) { m_hWnd = window; }
  platform::WindowHandle GetWindow() const { return m_hWnd; }

  // Starts a download for the entry. Its position in the table (counted
  // from 1), or 0 when the task cannot be made; WM_KOV_FILEFAILED has been
  // posted then.
  int32_t AddDownload(CFileDwonloadInfo* entry, uint32_t threads, int overwrite);
  // Stops and deletes every task of the table.
  void StopAllDownloads();

  // The facade's notification callback; runs on the engine's threads.
  static int32_t OnDownloadNotify(int32_t taskId, int32_t threadIndex, int32_t kind, int32_t value, int32_t extra,
                                  void* user);

  // The facade itself, for tests that look at its tasks.
  IHttpDownloadIF* GetDownloadEngine() const { return m_pDownload.get(); }
  size_t GetTaskCount();

 private:
  using TaskPair = std::pair<std::unique_ptr<IKOVFileDownloadTask>, CFileDwonloadInfo*>;

  void Post(uint32_t message, CFileDwonloadInfo* entry) const;

  std::unique_ptr<IHttpDownloadIF> m_pDownload;
  std::atomic<platform::WindowHandle> m_hWnd{nullptr};
  uint32_t m_nMaxRunningTasks = kMaxRunningTasks;
  std::vector<TaskPair> m_Tasks;  // guarded by m_Lock
  platform::CriticalSection m_Lock;
};
