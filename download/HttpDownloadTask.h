// One download: an HTTP resource into one local file, through a temporary
// file (the target's name with ".wmd!" appended) that carries the resume
// record behind the resource bytes. The task has its own thread with a
// message loop and a one-second progress tick; it starts, stops, restarts
// and watches its workers and reports through its callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HttpDownloadDefs.h"
#include "HttpDownloadThread.h"
#include "HttpLogFile.h"
#include "platform/file.h"
#include "platform/http.h"
#include "platform/messages.h"
#include "platform/thread.h"

class CHttpDownloadTask {
 public:
  // Ticks without a byte before the task restarts itself.
  static constexpr uint32_t kIdleTicksBeforeRestart = 20;
  static constexpr uint32_t kTickMs = 1000;
  // Free space kept beyond the file size on the target disk.
  static constexpr uint64_t kSpaceReserve = 51200;
  static constexpr const char* kTempSuffix = ".wmd!";
  // The task's own message: restart from nothing (the resource changed).
  static constexpr uint32_t PROC_MSG_RESTART_FRESH = 0x467;
  // The task's own message: a worker has finished all its segments.
  static constexpr uint32_t PROC_MSG_WORKER_DONE = 0x468;

  CHttpDownloadTask();
  virtual ~CHttpDownloadTask();
  CHttpDownloadTask(const CHttpDownloadTask&) = delete;
  CHttpDownloadTask& operator=(const CHttpDownloadTask&) = delete;

  virtual void SetTaskID(int32_t id);
  virtual int32_t GetTaskID();
  // 0, kHttpErrAlreadyComplete when the target is complete already (or the
  // resource is empty and the empty target has been made), or a failure.
  virtual int32_t InitTask(platform::http::Session* root, HttpTaskInfo info, int overwrite);
  virtual void GetTaskInfo(HttpTaskInfo* out);
  virtual int32_t SetThreadCnt(uint32_t n);
  virtual uint32_t GetThreadCnt();
  virtual void SetCallback(HttpNotifyProc callback, void* user);
  virtual int32_t Start();
  virtual int32_t Stop();
  virtual int32_t SetWaiting();
  virtual uint32_t GetFileSize();
  virtual uint32_t GetState();
  virtual uint32_t GetProgress(uint32_t* done, uint32_t* speed);
  virtual int32_t DeleteTempFile();
  virtual int32_t CalcNetFileSize();
  virtual int32_t CheckTargetSpace(uint32_t size);
  virtual int32_t OpenTargetFile(uint32_t size, int overwrite);
  virtual int32_t ParseTargetFile();
  virtual uint32_t GetThreadSegments(uint32_t worker, std::vector<DownloadSegment>* out);
  virtual int32_t WriteRecordHeader();
  virtual int32_t WriteSegmentLists();
  virtual int32_t WriteRecordLength();
  // Writes bytes of the resume record at offset from its start (the file's
  // end), under the task lock.
  bool WriteRecordBytes(uint64_t offset, const void* data, uint32_t size);
  // The record's header: the file's size, the finished base and the task.
  int32_t WriteRecordHeaderWith(uint32_t finishedBase);
  // The record's length word at the record's end.
  int32_t WriteRecordLengthWord(uint32_t length);
  virtual int32_t CloseTargetFile();
  virtual int32_t CompletedTargetFile();
  virtual int32_t CreateDownloadThreads();
  virtual int32_t DeleteDownloadThreads();
  virtual int32_t CreateTaskThread();
  virtual int32_t DeleteTaskThread();
  virtual int32_t IsTargetComplete();
  virtual int32_t IsResumeFileValid(const std::string& path);
  virtual int32_t Notify(int32_t taskId, int32_t threadIndex, int32_t kind, int32_t value, int32_t extra);
  virtual int32_t OnStart();
  virtual int32_t OnStop();
  virtual int32_t OnCompleted();
  virtual int32_t OnRestart();
  virtual int32_t OnProgress();

  std::string TempPath() const { return std::string(m_TaskInfo.target) + kTempSuffix; }
  // Starts a task that the facade queued (state 1): false when it is no
  // longer waiting (stopped meanwhile) or its start is under way already.
  bool StartFromQueue();
  // Restarts from nothing at most this many times in a row when answers show
  // that the resource changed; then the task stops with kHttpErrResourceChanged.
  static constexpr uint32_t kMaxFreshRestarts = 5;
  // 1 from Start's PROC_MSG_START until the task thread has handled it: the
  // task is about to run, though its state is not running yet.
  uint32_t IsStartPending() const { return m_bStartPending; }

 protected:
  int32_t ConnectInternet();
  int32_t DisconnectInternet();
  int32_t OpenNetFile();
  int32_t CloseNetFile();
  bool CanUseMultiThread();
  void OpenLog();
  void LogBaseInformation();
  uint32_t TaskThreadProc();
  void HandleMessage(const platform::Message& message);
  bool PostToTaskThread(uint32_t message, intptr_t lParam);
  // Tells the task thread that a worker has finished (from the worker's thread).
  void WakeForWorker();
  // Checks the text fields of a description: kHttpErrTextTooLong when one
  // has no terminating NUL within its width.
  static int32_t CheckInfoFields(const HttpTaskInfo& info);
  // Checks the description (its fields, host, object and target) and takes
  // it with the session: 0 or a failure.
  int32_t TakeInfo(platform::http::Session* root, const HttpTaskInfo& info);
  // Asks the server for the size and opens the temporary file and its
  // record for it (fresh: started anew): 0, kHttpErrAlreadyComplete (the
  // target is complete, or the resource is empty and the empty target made),
  // or a failure.
  int32_t PrepareTarget(int overwrite, bool fresh);
  // The record's header, the workers and their segment lists, the record's
  // length: 0 or a failure.
  int32_t PlanWorkers();
  // A resource of 0 bytes: the target becomes an empty file at once.
  int32_t CompleteEmptyTarget();
  // Puts the temporary file's record back after a failed completion, so
  // that the data stays resumable.
  void RestoreRecord();
  // True when the server says the resource was modified after the
  // temporary file was last written: its bytes are of an older resource.
  bool ModifiedSincePartial(platform::File& partial);
  // Restart with a new size query and a new temporary file.
  int32_t RestartFresh();
  // Ends the task after a failure on the task thread: error, then stopped.
  void StopWithError(int32_t code);

  int32_t m_nTaskID = 0;
  HttpTaskInfo m_TaskInfo{};
  uint32_t m_dwFileSize = 0;
  std::atomic<uint32_t> m_dwFinishedBase{0};
  std::atomic<uint32_t> m_dwState{kTaskIdle};
  std::unique_ptr<platform::Thread> m_hProcessThread;
  std::unique_ptr<platform::Event> m_hProcessEvent;
  uint32_t m_dwThreadID = 0;
  std::atomic<uint32_t> m_dwWakeThreadID{0};  // the task thread, for workers to wake it
  std::vector<std::unique_ptr<CHttpDownloadThread>> m_Threads;  // guarded by m_StateLock
  std::atomic<HttpNotifyProc> m_pCallback{nullptr};
  std::atomic<void*> m_pUser{nullptr};
  std::vector<DownloadSegment> m_Segments;  // the current plan, in file order; guarded by m_StateLock
  platform::http::Session* m_hInternet = nullptr;  // the facade's
  std::unique_ptr<platform::http::Connection> m_hConnect;
  std::unique_ptr<platform::http::Request> m_hRequest;
  platform::File m_hFile;
  platform::CriticalSection m_Lock;  // every write into the temporary file
  std::atomic<uint32_t> m_dwLastTick{0};
  uint32_t m_dwIdleTicks = 0;
  std::atomic<uint32_t> m_dwLastTotal{0};
  std::atomic<uint32_t> m_dwSpeed{0};
  std::atomic<uint32_t> m_bStop{0};
  std::atomic<uint32_t> m_bExit{0};
  std::atomic<uint32_t> m_bDownloaded{0};
  std::atomic<uint32_t> m_bStartPending{0};
  std::unique_ptr<CHttpLogFile> m_pLog;
  // The validators of the size query's answer.
  std::string m_strETag;
  std::string m_strLastModified;
  // Overwrite asked at creation: an existing target never counts as the
  // finished download (it is replaced when the new one is complete).
  bool m_bIgnoreTarget = false;
  // The next OpenTargetFile starts the temporary file anew.
  bool m_bFreshStart = false;
  uint32_t m_dwFreshRestarts = 0;
  // Start, Stop and the facade's queue change a waiting or starting task
  // under this lock, so that a stop that succeeded is never undone.
  std::mutex m_StartLock;

  // Guards the worker array and the segment plan between the caller's thread
  // and the task thread. Never held while waiting for the task thread.
  platform::CriticalSection m_StateLock;
};
