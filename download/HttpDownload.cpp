/*
 * Manages HTTP download tasks and stream tasks over one shared session. CreateTask and
 * CreateStreamTask build an HttpTaskInfo from the URL and give each task a random id unique among
 * live tasks. They add the task to m_Tasks or m_StreamTasks under m_ListLock, and every later call
 * finds tasks by that id. StartTaskObject keeps at most maxRunningTasks plain tasks running and
 * marks the rest as waiting. When a task reports that it stopped or completed, OnTaskNotify passes
 * the event to the configured callback and starts the first waiting task. Initialize must come
 * before SetConfig and the create calls.
 */
#include "HttpDownload.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "HttpDownloadUtil.h"
#include "ResumeRecord.h"

std::unique_ptr<IHttpDownloadIF> CreateHttpDownload() { return std::make_unique<CHttpDownload>(); }

CHttpDownload::CHttpDownload() = default;

CHttpDownload::~CHttpDownload() {
  // With this set, notifications arriving while the lists are emptied start no waiting task.
  m_bClosing = true;
  // One task at a time leaves the list and is stopped and destroyed outside
  // the lock (its thread may be waiting for the lock in a notification).
  for (;;) {
    std::unique_ptr<CHttpDownloadTask> task;
    {
      std::lock_guard<platform::CriticalSection> guard(m_ListLock);
      if (m_Tasks.empty()) break;
      task = std::move(m_Tasks.front());
      m_Tasks.erase(m_Tasks.begin());
    }
    task->Stop();
  }
  for (;;) {
    std::unique_ptr<CHttpDownloadStreamTask> task;
    {
      std::lock_guard<platform::CriticalSection> guard(m_ListLock);
      if (m_StreamTasks.empty()) break;
      task = std::move(m_StreamTasks.front());
      m_StreamTasks.erase(m_StreamTasks.begin());
    }
    task->Stop();
  }
  // The session goes last, after every task that used its handle has been stopped.
  m_hInternet.reset();
}

int32_t CHttpDownload::Initialize() {
  if (!m_hInternet) {
    m_hInternet = platform::http::Session::Open("Microsoft Internet Explorer");
    if (!m_hInternet) return kHttpErrNoSession;
    platform::http::SetMaxConnectionsPerServer(100, 100);
    m_hInternet->SetConnectTimeout(2000);
  }
  // Seeds rand for MakeTaskID; each Initialize call seeds it again, even when the session already
  // exists.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  m_bInitialized = true;
  return 0;
}

int32_t CHttpDownload::SetConfig(const HttpDownloadConfig* config) {
  if (!m_bInitialized) return kHttpErrNotInitialized;
  if (!config) return kHttpErrNullOutput;
  {
    std::lock_guard<platform::CriticalSection> guard(m_ListLock);
    m_Config = *config;
  }
  // The config is stored even when a limit is zero; the zero is only reported.
  if (config->maxRunningTasks == 0) return kHttpErrNoRunningLimit;
  if (config->maxThreadsPerTask == 0) return kHttpErrNoThreadLimit;
  return 0;
}

int32_t CHttpDownload::SetLog(int enable, const char* path) {
  if (enable == 1) {
    // With enable 1, a null or empty path falls back to the default log file. Any other enable
    // clears the path, and that value is still stored.
    const char* chosen = path && *path ? path : "C:\\HttpLog.txt";
    // A path that does not fit kPathSize with its NUL is refused, and the logging settings are
    // left as they were.
    if (std::strlen(chosen) >= kPathSize) return kHttpErrTextTooLong;
    httpdl::CopyField(m_szLogPath, chosen);
  } else {
    httpdl::CopyField(m_szLogPath, "");
  }
  m_dwLogEnabled = static_cast<uint32_t>(enable);
  return 0;
}

int32_t CHttpDownload::MakeTaskID(bool stream) {
  // rand() gives 0..32767 on Windows; the same range everywhere. An id is
  // never one a live task has: lookups by id must find exactly one task.
  // Each kind has 32768 ids; the running limit keeps far fewer tasks alive.
  for (int attempt = 0; attempt < 1 << 20; ++attempt) {
    int64_t r = std::rand() % 32768;
    // r * 400000 / 32768 spreads the 32768 values over 400000. For example, r = 16384 gives
    // 200000, so a plain id of 300000. Plain ids fall in 100000..499987 and stream ids in
    // 500000..899987, so the two kinds never share an id.
    const auto id = static_cast<int32_t>((stream ? 500000 : 100000) + r * 400000 / 32768);
    // FindTask searches both lists, so a new id is unique across both kinds.
    if (!FindTask(id)) return id;
  }
  // Zero means no free id turned up in 2^20 tries; every caller treats it as a refusal.
  return 0;
}

int32_t CHttpDownload::MakeTaskInfo(const char* url, const char* target, uint32_t defaultPort, const char* user,
                                    const char* password, HttpTaskInfo* info) {
  std::string host, portText, object;
  if (int32_t r = httpdl::SplitUrl(url, &host, &portText, &object); r != 0) return r;
  std::memset(info, 0, sizeof *info);
  // Every text must fit its field, and the URL that GetTaskInfo forms must
  // fit its 1024-byte buffer.
  if (std::strlen("http://") + host.size() + object.size() >= kHostSize) return kHttpErrTextTooLong;
  if (!httpdl::CopyField(info->host, host) || !httpdl::CopyField(info->object, object) ||
      !httpdl::CopyField(info->target, target) || !httpdl::CopyField(info->user, user ? user : "") ||
      !httpdl::CopyField(info->password, password ? password : ""))
    return kHttpErrTextTooLong;
  info->port = httpdl::UrlPort(portText, defaultPort);
  return 0;
}

int32_t CHttpDownload::CreateTask(const char* url, const char* target, uint32_t threads, int overwrite,
                                  uint32_t defaultPort, const char* user, const char* password) {
  if (!m_bInitialized) return kHttpErrNotInitialized;
  if (!url || !*url) return kHttpErrNoUrl;
  if (!target || !*target) return kHttpErrNoTarget;
  // Single-connection mode forces one thread. A thread count of zero, or one above the configured
  // maximum, becomes that maximum.
  if (m_Config.singleConnection == 1) threads = 1;
  if (threads == 0 || threads > m_Config.maxThreadsPerTask) threads = m_Config.maxThreadsPerTask;

  HttpTaskInfo info;
  if (int32_t r = MakeTaskInfo(url, target, defaultPort, user, password, &info); r != 0) return r;
  info.threadCount = threads;
  info.singleConnection = m_Config.singleConnection;
  info.logEnabled = m_dwLogEnabled;
  if (m_dwLogEnabled == 1) httpdl::CopyField(info.logPath, m_szLogPath);

  const int32_t id = MakeTaskID(false);
  if (id == 0) return kHttpErrNoWorkers;  // every id is in use
  auto task = std::make_unique<CHttpDownloadTask>();
  task->SetTaskID(id);
  int32_t r = task->InitTask(m_hInternet.get(), info, overwrite);
  // A target that is already complete still gets a task, so its id can be returned and queried.
  if (r == kHttpErrAlreadyComplete) r = 0;
  if (r != 0) return r;
  task->SetCallback(&CHttpDownload::OnTaskNotify, this);
  // Only the push happens under the lock; the task is built and initialised outside it.
  std::lock_guard<platform::CriticalSection> guard(m_ListLock);
  m_Tasks.push_back(std::move(task));
  return id;
}

int32_t CHttpDownload::DeleteTask(int32_t id, int deleteTemp) {
  std::unique_ptr<CHttpDownloadTask> task;
  {
    std::lock_guard<platform::CriticalSection> guard(m_ListLock);
    auto it = std::find_if(m_Tasks.begin(), m_Tasks.end(), [id](const auto& t) { return t->GetTaskID() == id; });
    if (it == m_Tasks.end()) return kHttpErrNoSuchTask;
    task = std::move(*it);
    m_Tasks.erase(it);
  }
  // The task is stopped after the lock is released, because its thread may need the lock to
  // deliver a notification while it ends.
  task->Stop();
  if (deleteTemp == 1) task->DeleteTempFile();
  task.reset();
  return 0;
}

// Read without the lock, since the owner's thread alone changes the list.
int32_t CHttpDownload::GetTaskCount() { return static_cast<int32_t>(m_Tasks.size()); }

int32_t CHttpDownload::GetTaskID(int32_t index) {
  // An index out of range yields 0, an id MakeTaskID never hands out.
  if (index < 0 || static_cast<size_t>(index) >= m_Tasks.size()) return 0;
  return m_Tasks[static_cast<size_t>(index)]->GetTaskID();
}

int32_t CHttpDownload::StartAllTasks() {
  // Start results are ignored; tasks beyond the running limit simply become waiting.
  for (size_t i = 0; i < m_Tasks.size(); ++i) StartTaskObject(m_Tasks[i].get());
  return 0;
}

int32_t CHttpDownload::StopAllTasks() {
  // Nothing runs afterwards: the queue is emptied first (its tasks stop
  // waiting), and tasks stopped meanwhile start none of the waiting ones.
  m_bStoppingAll = true;
  for (size_t i = 0; i < m_Tasks.size(); ++i)
    if (m_Tasks[i]->GetState() == kTaskWaiting) m_Tasks[i]->Stop();
  for (size_t i = 0; i < m_Tasks.size(); ++i)
    if (m_Tasks[i]->GetState() == kTaskRunning || m_Tasks[i]->IsStartPending()) m_Tasks[i]->Stop();
  m_bStoppingAll = false;
  return 0;
}

uint32_t CHttpDownload::CountTasksInState(uint32_t state) {
  // A task whose start has been posted but not yet handled is running for
  // the limit: starts made one after another must not all see room.
  uint32_t n = 0;
  for (auto& task : m_Tasks)
    if (task->GetState() == state || (state == kTaskRunning && task->IsStartPending())) ++n;
  return n;
}

int32_t CHttpDownload::StartTaskObject(CHttpDownloadTask* task) {
  const uint32_t state = task->GetState();
  // A task that is running, or whose start is already posted, is left as it is and reports
  // success.
  if (state == kTaskRunning || task->IsStartPending()) return 0;
  // A completed task never runs again (its thread has ended): it takes no
  // place among the running ones, and queueing it would block the queue.
  if (state == kTaskCompleted) return task->Start();
  // For example, with maxRunningTasks 3, two running tasks and one posted start give a count of 3,
  // so this task waits and kHttpErrWaiting is returned.
  if (CountTasksInState(kTaskRunning) < m_Config.maxRunningTasks) return task->Start();
  task->SetWaiting();
  return kHttpErrWaiting;
}

int32_t CHttpDownload::StartTask(int32_t id) {
  CHttpDownloadTask* task = FindTask(id);
  if (!task) return kHttpErrNoSuchTask;
  return StartTaskObject(task);
}

int32_t CHttpDownload::StopTask(int32_t id) {
  CHttpDownloadTask* task = FindTask(id);
  if (!task) return kHttpErrNoSuchTask;
  return task->Stop();
}

int32_t CHttpDownload::GetTaskFileSize(int32_t id) {
  CHttpDownloadTask* task = FindTask(id);
  return task ? static_cast<int32_t>(task->GetFileSize()) : kHttpErrNoSuchTask;
}

int32_t CHttpDownload::GetTaskState(int32_t id) {
  CHttpDownloadTask* task = FindTask(id);
  return task ? static_cast<int32_t>(task->GetState()) : kHttpErrNoSuchTask;
}

int32_t CHttpDownload::SetTaskThreadCount(int32_t id, uint32_t n) {
  CHttpDownloadTask* task = FindTask(id);
  if (!task) return kHttpErrNoSuchTask;
  // The thread count is clamped the same way CreateTask clamps it.
  if (n == 0 || n > m_Config.maxThreadsPerTask) n = m_Config.maxThreadsPerTask;
  return task->SetThreadCnt(n);
}

int32_t CHttpDownload::GetTaskInfo(int32_t id, int* threads, char* url, char* target) {
  if (!threads || !url || !target) return kHttpErrNullOutput;
  CHttpDownloadTask* task = FindTask(id);
  if (!task) return kHttpErrNoSuchTask;
  HttpTaskInfo info;
  task->GetTaskInfo(&info);
  *threads = static_cast<int>(task->GetThreadCnt());
  // CreateTask refused descriptions whose URL would not fit.
  std::string text = std::string("http://") + info.host + info.object;
  // url must hold kHostSize bytes and target kPathSize bytes; the target field is copied whole,
  // NUL padding included.
  text.resize(std::min<size_t>(text.size(), kHostSize - 1));
  std::memcpy(url, text.c_str(), text.size() + 1);
  std::memcpy(target, info.target, kPathSize);
  return 0;
}

int32_t CHttpDownload::GetTaskProgress(int32_t id, int* done, int* speed) {
  if (!done || !speed) return kHttpErrNullOutput;
  CHttpDownloadTask* task = FindTask(id);
  if (!task) return kHttpErrNoSuchTask;
  uint32_t d = 0, s = 0;
  // The progress values are narrowed to int for the caller.
  task->GetProgress(&d, &s);
  *done = static_cast<int>(d);
  *speed = static_cast<int>(s);
  return 0;
}

int32_t CHttpDownload::CreateStreamTask(const char* url, const char* target, int overwrite, uint32_t defaultPort,
                                        const char* user, const char* password) {
  if (!m_bInitialized) return kHttpErrNotInitialized;
  if (!url || !*url) return kHttpErrNoUrl;
  if (!target || !*target) return kHttpErrNoTarget;
  HttpTaskInfo info;
  if (int32_t r = MakeTaskInfo(url, target, defaultPort, user, password, &info); r != 0) return r;
  const int32_t id = MakeTaskID(true);
  if (id == 0) return kHttpErrNoWorkers;
  auto task = std::make_unique<CHttpDownloadStreamTask>();
  task->SetTaskID(id);
  // Unlike CreateTask, any nonzero InitTask result, kHttpErrAlreadyComplete included, refuses the
  // stream task. No thread count or log settings are applied to stream tasks.
  if (int32_t r = task->InitTask(m_hInternet.get(), info, overwrite); r != 0) return r;
  task->SetCallback(&CHttpDownload::OnTaskNotify, this);
  std::lock_guard<platform::CriticalSection> guard(m_ListLock);
  m_StreamTasks.push_back(std::move(task));
  return id;
}

int32_t CHttpDownload::DeleteStreamTask(int32_t id, int deleteTemp) {
  std::unique_ptr<CHttpDownloadStreamTask> task;
  {
    std::lock_guard<platform::CriticalSection> guard(m_ListLock);
    auto it = std::find_if(m_StreamTasks.begin(), m_StreamTasks.end(),
                           [id](const auto& t) { return t->GetTaskID() == id; });
    if (it == m_StreamTasks.end()) return kHttpErrNoSuchTask;
    task = std::move(*it);
    m_StreamTasks.erase(it);
  }
  task->Stop();
  if (deleteTemp == 1) task->DeleteTempFile();
  task.reset();
  return 0;
}

int32_t CHttpDownload::AddStreamRequest(int32_t id, int32_t requestId, uint32_t start, uint32_t length) {
  CHttpDownloadStreamTask* task = FindStreamTask(id);
  // The stream request calls go straight to the stream task with that id; a plain task's id is not
  // found here.
  return task ? task->AddStreamRequest(requestId, start, length) : kHttpErrNoSuchTask;
}

int32_t CHttpDownload::GetStreamRequest(int32_t id, int32_t requestId, uint32_t* start, uint32_t* length,
                                        uint32_t* finished) {
  if (!start || !length || !finished) return kHttpErrNullOutput;
  CHttpDownloadStreamTask* task = FindStreamTask(id);
  return task ? task->GetStreamRequest(requestId, start, length, finished) : kHttpErrNoSuchTask;
}

int32_t CHttpDownload::RemoveStreamRequest(int32_t id, int32_t requestId) {
  CHttpDownloadStreamTask* task = FindStreamTask(id);
  return task ? task->RemoveStreamRequest(requestId) : kHttpErrNoSuchTask;
}

int32_t CHttpDownload::StartStreamRequest(int32_t id, int32_t requestId) {
  CHttpDownloadStreamTask* task = FindStreamTask(id);
  return task ? task->StartStreamRequest(requestId) : kHttpErrNoSuchTask;
}

int32_t CHttpDownload::StopStreamRequest(int32_t id, int32_t requestId) {
  CHttpDownloadStreamTask* task = FindStreamTask(id);
  return task ? task->StopStreamRequest(requestId) : kHttpErrNoSuchTask;
}

// The owner's thread is the only one that changes the lists, so its own
// look-ups need no lock.
CHttpDownloadTask* CHttpDownload::FindTask(int32_t id) {
  for (auto& task : m_Tasks)
    if (task->GetTaskID() == id) return task.get();
  // Plain tasks are searched first, then stream tasks, so the id-based calls such as StartTask and
  // StopTask also reach stream tasks.
  return FindStreamTask(id);
}

CHttpDownloadStreamTask* CHttpDownload::FindStreamTask(int32_t id) {
  for (auto& task : m_StreamTasks)
    if (task->GetTaskID() == id) return task.get();
  return nullptr;
}

void CHttpDownload::StartNextWaitingTask() {
  // This runs on a task's thread through OnTaskNotify, so unlike the owner's look-ups it takes the
  // lock. While the object is closing or stopping all tasks, it starts nothing.
  if (m_bClosing || m_bStoppingAll) return;
  std::lock_guard<platform::CriticalSection> guard(m_ListLock);
  for (auto& task : m_Tasks) {
    // A task stopped while it waited is left alone.
    if (task->GetState() == kTaskWaiting && task->StartFromQueue()) return;
  }
}

int32_t CHttpDownload::OnTaskNotify(int32_t taskId, int32_t threadIndex, int32_t kind, int32_t value, int32_t extra,
                                    void* user) {
  auto* self = static_cast<CHttpDownload*>(user);
  if (!self) return 0;
  // The callback and its user value are copied under the lock, so a SetConfig on another thread
  // cannot mix an old proc with a new user value, and the callback itself runs unlocked.
  HttpNotifyProc proc;
  void* procUser;
  {
    std::lock_guard<platform::CriticalSection> guard(self->m_ListLock);
    proc = self->m_Config.notifyProc;
    procUser = self->m_Config.notifyUser;
  }
  if (proc) proc(taskId, threadIndex, kind, value, extra, procUser);
  // Only a state change to stopped or completed frees a running place and starts the next waiting
  // task.
  if (kind == kNotifyState && (value == static_cast<int32_t>(kTaskStopped) ||
                               value == static_cast<int32_t>(kTaskCompleted)))
    self->StartNextWaitingTask();
  return 0;
}
