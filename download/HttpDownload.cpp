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

// ===========================================================================
// CHttpDownloadStreamTask
// ===========================================================================

CHttpDownloadStreamTask::~CHttpDownloadStreamTask() {
  DeleteTaskThread();
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    for (auto& worker : m_Requests) worker->Stop();
    m_Requests.clear();
  }
  if (m_dwFileSize > 0 && m_dwLastTotal >= m_dwFileSize) CompletedTargetFile();
  CloseTargetFile();
}

int32_t CHttpDownloadStreamTask::InitTask(platform::http::Session* root, HttpTaskInfo info, int overwrite) {
  if (!root) return kHttpErrNoSession;
  if (int32_t r = CheckInfoFields(info); r < 0) return r;
  if (!info.host[0]) return kHttpErrNoHost;
  if (!info.object[0]) return kHttpErrNoObject;
  if (!info.target[0]) return kHttpErrNoTarget;
  m_hInternet = root;
  m_TaskInfo = info;
  int32_t r = ConnectInternet();
  if (r < 0) return r;
  r = CalcNetFileSize();
  if (r == 0) return CompleteEmptyTarget();
  if (r < 0) return r;
  m_dwFileSize = static_cast<uint32_t>(r);
  if ((r = CheckTargetSpace(m_dwFileSize)) < 0) return r;
  if ((r = OpenTargetFile(m_dwFileSize, overwrite)) < 0) return r;
  if ((r = ParseTargetFile()) < 0) return r;
  if ((r = CreateTaskThread()) < 0) return r;
  return 0;
}

int32_t CHttpDownloadStreamTask::SetThreadCnt(uint32_t) { return kHttpErrStreamThreadCount; }

uint32_t CHttpDownloadStreamTask::GetThreadCnt() {
  std::lock_guard<platform::CriticalSection> guard(m_StateLock);
  return static_cast<uint32_t>(m_Requests.size());
}

int32_t CHttpDownloadStreamTask::SetWaiting() { return 0; }

uint32_t CHttpDownloadStreamTask::GetProgress(uint32_t* done, uint32_t* speed) {
  if (done) *done = 0;
  if (speed) *speed = 0;
  return 0;
}

int32_t CHttpDownloadStreamTask::WriteRecordHeader() {
  uint8_t header[resume::kHeaderSize];
  resume::EncodeHeader(m_dwFileSize, 0, m_TaskInfo, header);
  std::lock_guard<platform::CriticalSection> guard(m_Lock);
  uint32_t done = 0;
  if (!m_hFile.WriteAt(m_dwFileSize, header, resume::kHeaderSize, &done)) return kHttpErrRecordSeek;
  return 0;
}

int32_t CHttpDownloadStreamTask::WriteSegmentLists() {
  std::vector<uint8_t> slots;
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    for (const DownloadSegment& range : m_Segments) resume::AppendSegmentList(&range, 1, &slots);
  }
  std::lock_guard<platform::CriticalSection> guard(m_Lock);
  uint32_t done = 0;
  if (!slots.empty())
    m_hFile.WriteAt(static_cast<uint64_t>(m_dwFileSize) + resume::kHeaderSize, slots.data(),
                    static_cast<uint32_t>(slots.size()), &done);
  return 0;
}

int32_t CHttpDownloadStreamTask::WriteRecordLength() {
  uint32_t length;
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    length = resume::kHeaderSize + resume::kStreamSlotSize * static_cast<uint32_t>(m_Segments.size());
  }
  uint8_t word[4];
  resume::PutU32(word, length);
  std::lock_guard<platform::CriticalSection> guard(m_Lock);
  uint32_t done = 0;
  if (!m_hFile.WriteAt(static_cast<uint64_t>(m_dwFileSize) + length, word, 4, &done)) return kHttpErrRecordSeek;
  return 0;
}

void CHttpDownloadStreamTask::WriteSlot(uint32_t slot, const DownloadSegment& segment) {
  std::vector<uint8_t> bytes;
  resume::AppendSegmentList(&segment, 1, &bytes);
  std::lock_guard<platform::CriticalSection> guard(m_Lock);
  uint32_t done = 0;
  m_hFile.WriteAt(static_cast<uint64_t>(m_dwFileSize) + resume::kHeaderSize + resume::kStreamSlotSize * slot,
                  bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
}

void CHttpDownloadStreamTask::WriteFreeSlots() {
  std::lock_guard<platform::CriticalSection> guard(m_StateLock);
  for (uint32_t k = 0; k < m_Segments.size(); ++k) {
    bool used = std::any_of(m_Slots.begin(), m_Slots.end(), [k](const auto& entry) { return entry.second == k; });
    if (!used) WriteSlot(k, m_Segments[k]);
  }
}

uint32_t CHttpDownloadStreamTask::MergeRequestRange(DownloadSegment* request) {
  std::lock_guard<platform::CriticalSection> guard(m_StateLock);
  return httpdl::MergeRequestRange(&m_Segments, request);
}

std::vector<DownloadSegment> CHttpDownloadStreamTask::GetRanges() {
  std::lock_guard<platform::CriticalSection> guard(m_StateLock);
  return m_Segments;
}

CHttpDownloadThread* CHttpDownloadStreamTask::FindRequest(int32_t requestId) {
  for (auto& worker : m_Requests)
    if (static_cast<int32_t>(worker->GetThreadID()) == requestId) return worker.get();
  return nullptr;
}

bool CHttpDownloadStreamTask::CheckRequestOrder(uint32_t start) {
  DownloadSegment segment;
  for (auto& worker : m_Requests) {
    worker->GetSegments(&segment);
    if (static_cast<uint64_t>(start) < static_cast<uint64_t>(segment.start) + segment.length) return false;
  }
  return true;
}

int32_t CHttpDownloadStreamTask::AddStreamRequest(int32_t requestId, uint32_t start, uint32_t length) {
  DownloadSegment segment{start, length, 0};
  uint32_t slot;
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    if (FindRequest(requestId)) return kHttpErrRequestIdInUse;
    if (start >= m_dwFileSize) return kHttpErrRequestRange;
    if (static_cast<uint64_t>(start) + length > m_dwFileSize) segment.length = m_dwFileSize - start;
    if (!CheckRequestOrder(start)) return kHttpErrRequestRange;
    slot = MergeRequestRange(&segment);

    HttpThreadParams params{};
    httpdl::CopyField(params.host, m_TaskInfo.host);
    httpdl::CopyField(params.object, m_TaskInfo.object);
    params.port = m_TaskInfo.port;
    params.downloaded = segment.finished;
    params.recordOffset = m_dwFileSize + resume::kHeaderSize + resume::kStreamSlotSize * slot;
    auto worker = std::make_unique<CHttpDownloadThread>();
    worker->SetThreadID(static_cast<uint32_t>(requestId));
    worker->SetSegments(1, &segment);
    worker->Init(m_hConnect.get(), &m_hFile, nullptr, &params);
    worker->SetLock(&m_Lock);
    m_Requests.push_back(std::move(worker));
    m_LastReported[requestId] = segment.finished;
    m_Slots[requestId] = slot;
    m_Reported[requestId] = 0;
  }
  if (int32_t r = WriteRecordHeader(); r < 0) return r;
  WriteSlot(slot, segment);
  WriteFreeSlots();
  WriteRecordLength();
  uint32_t total = m_dwLastTotal += segment.finished;
  Notify(m_nTaskID, -1, kNotifyProgress, static_cast<int32_t>(total), 0);
  return 0;
}

int32_t CHttpDownloadStreamTask::GetStreamRequest(int32_t requestId, uint32_t* start, uint32_t* length,
                                                  uint32_t* finished) {
  std::lock_guard<platform::CriticalSection> guard(m_StateLock);
  CHttpDownloadThread* worker = FindRequest(requestId);
  if (!worker) return kHttpErrNoSuchRequest;
  DownloadSegment segment{};
  worker->GetSegments(&segment);
  if (start) *start = segment.start;
  if (length) *length = segment.length;
  if (finished) *finished = segment.finished;
  return 0;
}

int32_t CHttpDownloadStreamTask::RemoveStreamRequest(int32_t requestId) {
  std::unique_ptr<CHttpDownloadThread> removed;
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    auto it = std::find_if(m_Requests.begin(), m_Requests.end(), [requestId](const auto& worker) {
      return static_cast<int32_t>(worker->GetThreadID()) == requestId;
    });
    if (it == m_Requests.end()) return kHttpErrNoSuchTask;
    removed = std::move(*it);
    m_Requests.erase(it);
    m_Slots.erase(requestId);
    m_LastReported[requestId] = 0;
    m_Reported[requestId] = 0;
  }
  removed->Stop();
  removed.reset();
  return 0;
}

int32_t CHttpDownloadStreamTask::StartStreamRequest(int32_t requestId) {
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    CHttpDownloadThread* worker = FindRequest(requestId);
    if (!worker) return kHttpErrNoSuchRequest;
    if (int32_t r = worker->Start(); r != 0) return r;
    m_dwState = kTaskRunning;
  }
  Notify(m_nTaskID, requestId, kNotifyState, kTaskRunning, 0);
  Notify(m_nTaskID, -1, kNotifyState, kTaskRunning, 0);
  return 0;
}

int32_t CHttpDownloadStreamTask::StopStreamRequest(int32_t requestId) {
  uint32_t state;
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    CHttpDownloadThread* worker = FindRequest(requestId);
    if (!worker) return kHttpErrNoSuchRequest;
    if (int32_t r = worker->Stop(); r != 0) return r;
    bool allQuiet = std::all_of(m_Requests.begin(), m_Requests.end(),
                                [](const auto& w) { return w->IsStopped() || w->IsFinished(); });
    state = allQuiet ? kTaskStopped : kTaskRunning;
    m_dwState = state;
  }
  Notify(m_nTaskID, requestId, kNotifyState, kTaskStopped, 0);
  Notify(m_nTaskID, -1, kNotifyState, static_cast<int32_t>(state), 0);
  return 0;
}

int32_t CHttpDownloadStreamTask::OnStart() {
  std::vector<int32_t> started;
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    for (auto& worker : m_Requests) {
      worker->Start();
      started.push_back(static_cast<int32_t>(worker->GetThreadID()));
    }
    m_dwLastTick = platform::GetTickCount();
    m_dwState = kTaskRunning;
  }
  for (int32_t id : started) Notify(m_nTaskID, id, kNotifyState, kTaskRunning, 0);
  Notify(m_nTaskID, -1, kNotifyState, kTaskRunning, 0);
  return 0;
}

int32_t CHttpDownloadStreamTask::OnStop() {
  struct Event {
    int32_t id;
    uint32_t done;
    bool reportStop;
  };
  std::vector<Event> events;
  uint32_t total = 0;
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    for (auto& worker : m_Requests) {
      worker->Stop();
      int32_t id = static_cast<int32_t>(worker->GetThreadID());
      uint32_t done = worker->GetDownloadedSize();
      total += done;
      events.push_back({id, done, m_Reported[id] == 0});
    }
    m_dwSpeed = 0;
    m_dwState = kTaskStopped;
  }
  for (const Event& e : events) {
    Notify(m_nTaskID, e.id, kNotifyProgress, static_cast<int32_t>(e.done), 0);
    if (e.reportStop) Notify(m_nTaskID, e.id, kNotifyState, kTaskStopped, 0);
  }
  Notify(m_nTaskID, -1, kNotifyProgress, static_cast<int32_t>(total), 0);
  Notify(m_nTaskID, -1, kNotifyState, kTaskStopped, 0);
  return 0;
}

int32_t CHttpDownloadStreamTask::OnProgress() {
  struct Event {
    int32_t id;
    uint32_t done;
    uint32_t speed;
    bool completed;
  };
  std::vector<Event> events;
  uint32_t total = 0;
  bool active = false;
  uint32_t now = platform::GetTickCount();
  uint32_t elapsed = now - m_dwLastTick;
  if (elapsed == 0) elapsed = 1;
  m_dwLastTick = now;
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    for (auto& worker : m_Requests) {
      int32_t id = static_cast<int32_t>(worker->GetThreadID());
      uint32_t done = worker->GetDownloadedSize();
      total += done;
      if (m_Reported[id] != 0) continue;
      uint32_t last = m_LastReported[id];
      uint64_t speed = done > last ? static_cast<uint64_t>(done - last) * 1000 / elapsed : 0;
      m_LastReported[id] = done;
      bool completed = worker->IsFinished() != 0;
      if (completed)
        m_Reported[id] = 1;
      else if (!worker->IsStopped())
        active = true;
      events.push_back({id, done, static_cast<uint32_t>(std::min<uint64_t>(speed, 0x7FFFFFFF)), completed});
    }
  }
  for (const Event& e : events) {
    Notify(m_nTaskID, e.id, kNotifyProgress, static_cast<int32_t>(e.done), static_cast<int32_t>(e.speed));
    if (e.completed) Notify(m_nTaskID, e.id, kNotifyState, kTaskCompleted, 0);
  }
  uint32_t last = m_dwLastTotal;
  uint64_t speed = total > last ? static_cast<uint64_t>(total - last) * 1000 / elapsed : 0;
  m_dwSpeed = static_cast<uint32_t>(std::min<uint64_t>(speed, 0x7FFFFFFF));
  Notify(m_nTaskID, -1, kNotifyProgress, static_cast<int32_t>(total), static_cast<int32_t>(m_dwSpeed.load()));
  m_dwLastTotal = total;
  if (!active) {
    if (total >= m_dwFileSize) {
      DisconnectInternet();
      m_dwSpeed = 0;
      m_dwState = kTaskCompleted;
      Notify(m_nTaskID, -1, kNotifyState, kTaskCompleted, 0);
    } else {
      m_dwState = kTaskStopped;
      Notify(m_nTaskID, -1, kNotifyState, kTaskStopped, 0);
    }
  }
  return 0;
}

// ===========================================================================
// CHttpDownload
// ===========================================================================

std::unique_ptr<IHttpDownloadIF> CreateHttpDownload() { return std::make_unique<CHttpDownload>(); }

CHttpDownload::CHttpDownload() = default;

CHttpDownload::~CHttpDownload() {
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
  m_hInternet.reset();
}

int32_t CHttpDownload::Initialize() {
  if (!m_hInternet) {
    m_hInternet = platform::http::Session::Open("Microsoft Internet Explorer");
    if (!m_hInternet) return kHttpErrNoSession;
    platform::http::SetMaxConnectionsPerServer(100, 100);
    m_hInternet->SetConnectTimeout(2000);
  }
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
  if (config->maxRunningTasks == 0) return kHttpErrNoRunningLimit;
  if (config->maxThreadsPerTask == 0) return kHttpErrNoThreadLimit;
  return 0;
}

int32_t CHttpDownload::SetLog(int enable, const char* path) {
  if (enable == 1) {
    const char* chosen = path && *path ? path : "C:\\HttpLog.txt";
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
    const auto id = static_cast<int32_t>((stream ? 500000 : 100000) + r * 400000 / 32768);
    if (!FindTask(id)) return id;
  }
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
  if (r == kHttpErrAlreadyComplete) r = 0;
  if (r != 0) return r;
  task->SetCallback(&CHttpDownload::OnTaskNotify, this);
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
  task->Stop();
  if (deleteTemp == 1) task->DeleteTempFile();
  task.reset();
  return 0;
}

int32_t CHttpDownload::GetTaskCount() { return static_cast<int32_t>(m_Tasks.size()); }

int32_t CHttpDownload::GetTaskID(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= m_Tasks.size()) return 0;
  return m_Tasks[static_cast<size_t>(index)]->GetTaskID();
}

int32_t CHttpDownload::StartAllTasks() {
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
  if (state == kTaskRunning || task->IsStartPending()) return 0;
  // A completed task never runs again (its thread has ended): it takes no
  // place among the running ones, and queueing it would block the queue.
  if (state == kTaskCompleted) return task->Start();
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
  return FindStreamTask(id);
}

CHttpDownloadStreamTask* CHttpDownload::FindStreamTask(int32_t id) {
  for (auto& task : m_StreamTasks)
    if (task->GetTaskID() == id) return task.get();
  return nullptr;
}

void CHttpDownload::StartNextWaitingTask() {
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
  HttpNotifyProc proc;
  void* procUser;
  {
    std::lock_guard<platform::CriticalSection> guard(self->m_ListLock);
    proc = self->m_Config.notifyProc;
    procUser = self->m_Config.notifyUser;
  }
  if (proc) proc(taskId, threadIndex, kind, value, extra, procUser);
  if (kind == kNotifyState && (value == static_cast<int32_t>(kTaskStopped) ||
                               value == static_cast<int32_t>(kTaskCompleted)))
    self->StartNextWaitingTask();
  return 0;
}
