// The download engine's entry point: IHttpDownloadIF, made by
// CreateHttpDownload. The facade owns the HTTP session shared by all tasks,
// the file tasks and the stream tasks, limits the number of running file
// tasks with a waiting queue, and routes every task notification to one
// callback of its owner (called on the tasks' threads).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "HttpDownloadDefs.h"
#include "HttpDownloadStreamTask.h"
#include "HttpDownloadTask.h"
#include "platform/http.h"
#include "platform/thread.h"

struct HttpDownloadConfig {
  uint32_t maxRunningTasks;    // file tasks allowed to run at one time
  uint32_t maxThreadsPerTask;  // upper bound and default of a file task's worker count
  HttpNotifyProc notifyProc;   // null = none
  void* notifyUser;
  uint32_t singleConnection;   // 1 = every file task gets one HTTP-client worker
};

class IHttpDownloadIF {
 public:
  virtual ~IHttpDownloadIF() = default;
  virtual int32_t Initialize() = 0;
  virtual int32_t SetConfig(const HttpDownloadConfig* config) = 0;
  virtual int32_t SetLog(int enable, const char* path) = 0;
  // Task id (positive), or a negative result code.
  virtual int32_t CreateTask(const char* url, const char* target, uint32_t threads, int overwrite,
                             uint32_t defaultPort, const char* user, const char* password) = 0;
  virtual int32_t DeleteTask(int32_t id, int deleteTemp) = 0;
  virtual int32_t GetTaskCount() = 0;
  virtual int32_t GetTaskID(int32_t index) = 0;
  virtual int32_t StartAllTasks() = 0;
  virtual int32_t StopAllTasks() = 0;
  virtual int32_t StartTask(int32_t id) = 0;
  virtual int32_t StopTask(int32_t id) = 0;
  virtual int32_t GetTaskFileSize(int32_t id) = 0;
  virtual int32_t GetTaskState(int32_t id) = 0;
  virtual int32_t SetTaskThreadCount(int32_t id, uint32_t n) = 0;
  // url receives up to 1024 bytes, target up to 260.
  virtual int32_t GetTaskInfo(int32_t id, int* threads, char* url, char* target) = 0;
  virtual int32_t GetTaskProgress(int32_t id, int* done, int* speed) = 0;
  virtual int32_t CreateStreamTask(const char* url, const char* target, int overwrite, uint32_t defaultPort,
                                   const char* user, const char* password) = 0;
  virtual int32_t DeleteStreamTask(int32_t id, int deleteTemp) = 0;
  virtual int32_t AddStreamRequest(int32_t id, int32_t requestId, uint32_t start, uint32_t length) = 0;
  virtual int32_t GetStreamRequest(int32_t id, int32_t requestId, uint32_t* start, uint32_t* length,
                                   uint32_t* finished) = 0;
  virtual int32_t RemoveStreamRequest(int32_t id, int32_t requestId) = 0;
  virtual int32_t StartStreamRequest(int32_t id, int32_t requestId) = 0;
  virtual int32_t StopStreamRequest(int32_t id, int32_t requestId) = 0;
};

// A new facade, not initialised, without tasks.
std::unique_ptr<IHttpDownloadIF> CreateHttpDownload();

class CHttpDownload : public IHttpDownloadIF {
 public:
  CHttpDownload();
  ~CHttpDownload() override;

  int32_t Initialize() override;
  int32_t SetConfig(const HttpDownloadConfig* config) override;
  int32_t SetLog(int enable, const char* path) override;
  int32_t CreateTask(const char* url, const char* target, uint32_t threads, int overwrite, uint32_t defaultPort,
                     const char* user, const char* password) override;
  int32_t DeleteTask(int32_t id, int deleteTemp) override;
  int32_t GetTaskCount() override;
  int32_t GetTaskID(int32_t index) override;
  int32_t StartAllTasks() override;
  int32_t StopAllTasks() override;
  int32_t StartTask(int32_t id) override;
  int32_t StopTask(int32_t id) override;
  int32_t GetTaskFileSize(int32_t id) override;
  int32_t GetTaskState(int32_t id) override;
  int32_t SetTaskThreadCount(int32_t id, uint32_t n) override;
  int32_t GetTaskInfo(int32_t id, int* threads, char* url, char* target) override;
  int32_t GetTaskProgress(int32_t id, int* done, int* speed) override;
  int32_t CreateStreamTask(const char* url, const char* target, int overwrite, uint32_t defaultPort, const char* user,
                           const char* password) override;
  int32_t DeleteStreamTask(int32_t id, int deleteTemp) override;
  int32_t AddStreamRequest(int32_t id, int32_t requestId, uint32_t start, uint32_t length) override;
  int32_t GetStreamRequest(int32_t id, int32_t requestId, uint32_t* start, uint32_t* length,
                           uint32_t* finished) override;
  int32_t RemoveStreamRequest(int32_t id, int32_t requestId) override;
  int32_t StartStreamRequest(int32_t id, int32_t requestId) override;
  int32_t StopStreamRequest(int32_t id, int32_t requestId) override;

  // The callback every task gets; runs on the task threads.
  static int32_t OnTaskNotify(int32_t taskId, int32_t threadIndex, int32_t kind, int32_t value, int32_t extra,
                              void* user);

 private:
  int32_t MakeTaskID(bool stream);
  CHttpDownloadTask* FindTask(int32_t id);
  CHttpDownloadStreamTask* FindStreamTask(int32_t id);
  uint32_t CountTasksInState(uint32_t state);
  int32_t StartTaskObject(CHttpDownloadTask* task);
  void StartNextWaitingTask();
  // Fills a task description from a URL; 0 or a result code.
  int32_t MakeTaskInfo(const char* url, const char* target, uint32_t defaultPort, const char* user,
                       const char* password, HttpTaskInfo* info);

  bool m_bInitialized = false;
  uint32_t m_dwLogEnabled = 0;
  HttpDownloadConfig m_Config{};
  char m_szLogPath[kPathSize] = {};
  // The owner's thread changes the lists under m_ListLock; the task threads
  // read them under it (to start waiting tasks).
  std::vector<std::unique_ptr<CHttpDownloadTask>> m_Tasks;
  std::vector<std::unique_ptr<CHttpDownloadStreamTask>> m_StreamTasks;
  std::unique_ptr<platform::http::Session> m_hInternet;
  platform::CriticalSection m_ListLock;
  std::atomic<bool> m_bClosing{false};
  std::atomic<bool> m_bStoppingAll{false};  // StopAllTasks is under way: no waiting task starts
};
