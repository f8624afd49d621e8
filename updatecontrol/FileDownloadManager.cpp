#include "FileDownloadManager.h"

#include <mutex>

// ---------------------------------------------------------------------------
// CKOVFileDownloadTask
// ---------------------------------------------------------------------------

CKOVFileDownloadTask::~CKOVFileDownloadTask() { ReleaseDownload(); }

int32_t CKOVFileDownloadTask::CreateDownload(const char* url, const char* downloadPath, uint32_t threads,
                                             int overwrite) {
  m_strURL = url ? url : "";
  if (!m_pDownload) return m_nID;
  m_nID = m_pDownload->CreateTask(url, downloadPath, threads, overwrite, 80, nullptr, nullptr);
  return m_nID;
}

int32_t CKOVFileDownloadTask::GetDownloadSize() { return m_pDownload ? m_pDownload->GetTaskFileSize(m_nID) : 0; }

int32_t CKOVFileDownloadTask::StartDownload() {
  return m_pDownload ? m_pDownload->StartTask(m_nID) : kHttpErrNotInitialized;
}

int32_t CKOVFileDownloadTask::StopDownload() {
  return m_pDownload ? m_pDownload->StopTask(m_nID) : kHttpErrNotInitialized;
}

int32_t CKOVFileDownloadTask::ReleaseDownload() {
  if (m_nID > 0 && m_pDownload) {
    m_pDownload->DeleteTask(m_nID, 0);
    m_pDownload = nullptr;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// FileDownloadManager
// ---------------------------------------------------------------------------

FileDownloadManager::FileDownloadManager() : m_pDownload(CreateHttpDownload()) {
  // A facade that cannot start refuses every task later, and each entry
  // then fails on its own.
  m_pDownload->Initialize();
  HttpDownloadConfig config{m_nMaxRunningTasks, kMaxThreadsPerTask, &FileDownloadManager::OnDownloadNotify, this, 1};
  m_pDownload->SetConfig(&config);
}

FileDownloadManager::~FileDownloadManager() {
  StopAllDownloads();
  m_pDownload.reset();
}

void FileDownloadManager::Post(uint32_t message, CFileDwonloadInfo* entry) const {
  // Fails quietly once the window is gone. Without a window nothing is
  // posted: a null handle would reach the calling thread's own queue.
  const platform::WindowHandle window = m_hWnd.load();
  if (window) platform::PostMessage(window, message, 0, reinterpret_cast<intptr_t>(entry));
}

int32_t FileDownloadManager::AddDownload(CFileDwonloadInfo* entry, uint32_t threads, int overwrite) {
  if (!entry) return 0;
  auto task = std::make_unique<CKOVFileDownloadTask>(m_pDownload.get());
  // Making the task waits for its thread while this thread's messages keep
  // being dispatched: the control's handlers may run inside this call.
  const int32_t id = task->CreateDownload(entry->URL.c_str(), entry->DownloadPath.c_str(), threads, overwrite);
  if (id <= 0) {
    Post(WM_KOV_FILEFAILED, entry);
    return 0;
  }
  // From here on the entry's Length holds bytes; it is set before the
  // notifications can see the entry.
  entry->Length = task->GetDownloadSize();
  IKOVFileDownloadTask* started = task.get();
  int32_t position;
  {
    std::lock_guard<platform::CriticalSection> guard(m_Lock);
    m_Tasks.emplace_back(std::move(task), entry);
    position = static_cast<int32_t>(m_Tasks.size());
  }
  // With 16 tasks running the facade queues this one and starts it later.
  started->StartDownload();
  return position;
}

void FileDownloadManager::StopAllDownloads() {
  m_pDownload->StopAllTasks();
  // The pairs leave the table under the lock and are released outside it:
  // deleting a task waits for its thread, which may be inside a
  // notification waiting for the lock, and dispatches this thread's
  // messages meanwhile.
  std::vector<TaskPair> tasks;
  {
    std::lock_guard<platform::CriticalSection> guard(m_Lock);
    tasks.swap(m_Tasks);
  }
  for (TaskPair& pair : tasks) {
    pair.first->ReleaseDownload();
    pair.first.reset();
  }
}

size_t FileDownloadManager::GetTaskCount() {
  std::lock_guard<platform::CriticalSection> guard(m_Lock);
  return m_Tasks.size();
}

int32_t FileDownloadManager::OnDownloadNotify(int32_t taskId, int32_t threadIndex, int32_t kind, int32_t value,
                                              int32_t extra, void* user) {
  auto* self = static_cast<FileDownloadManager*>(user);
  if (!self) return 0;
  CFileDwonloadInfo* entry = nullptr;
  uint32_t messages[2] = {};
  int count = 0;
  {
    std::lock_guard<platform::CriticalSection> guard(self->m_Lock);
    for (TaskPair& pair : self->m_Tasks) {
      if (pair.first->GetDownloadID() == taskId) {
        if (threadIndex <= 0) entry = pair.second;
        if (!entry) break;
        if (kind == kNotifyState) {
          if (value == static_cast<int32_t>(kTaskCompleted)) {
            pair.first->SetStatus(CKOVFileDownloadTask::kStatusCompleted);
            entry->downloaded.store(entry->Length, std::memory_order_relaxed);
            messages[count++] = WM_KOV_PROGRESS;
            messages[count++] = WM_KOV_FILEDONE;
          } else if (value == static_cast<int32_t>(kTaskStopped)) {
            messages[count++] = WM_KOV_FILEFAILED;
          }
        } else if (kind == kNotifyProgress) {
          entry->downloaded.store(value, std::memory_order_relaxed);
          messages[count++] = WM_KOV_PROGRESS;
        }
        break;
      }
    }
  }
  for (int i = 0; i < count; ++i) self->Post(messages[i], entry);
  return 0;
}
