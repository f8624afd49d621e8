// One download task: the file's size query, the target with its resume
// record, the workers and the task thread that drives them.
//
// Sections, in order:
//   Set-up and the caller's controls   InitTask .. DeleteTempFile
//   The HTTP client side               ConnectInternet .. CalcNetFileSize
//   The target and the temporary file  CheckTargetSpace .. ModifiedSincePartial
//   Workers                            CreateDownloadThreads, DeleteDownloadThreads
//   The task thread                    CreateTaskThread .. OnCompleted (its
//                                      messages, restarts and completion)
#include "HttpDownloadTask.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "HttpDownloadUtil.h"
#include "ResumeRecord.h"
#include "platform/error.h"

// Logs only when a log file is open; the do-while wrapper makes the macro one statement, so it can
// follow an unbraced if or else.
#define TLOG(...)                          \
  do {                                     \
    if (m_pLog) m_pLog->Write(__VA_ARGS__); \
  } while (0)

namespace {

constexpr uint32_t kWmNull = 0;  // wakes the task thread without doing anything
// Used as the format for m_pLog->Write with a segment's text as the argument, so each segment line
// of the worker plan is printed after a run of spaces.
constexpr const char* kSegmentIndent = "                               %s";

// The closure holds the file by reference, so the File must outlive the returned function. A read
// counts only when every requested byte came back: a short read is a failure, not a partial
// result.
resume::ReadFn FileReader(platform::File& file) {
  return [&file](uint64_t offset, void* buffer, uint32_t size) {
    uint32_t done = 0;
    return file.ReadAt(offset, buffer, size, &done) && done == size;
  };
}

}  // namespace

CHttpDownloadTask::CHttpDownloadTask() = default;

CHttpDownloadTask::~CHttpDownloadTask() {
  // The task thread ends before the workers go, so that nothing on it can
  // reach a worker being destroyed.
  if (m_hProcessEvent) Stop();
  DeleteTaskThread();
  // Workers go before the connection: in multi-thread mode each worker was given m_hConnect's
  // pointer at Init. The log is closed last so every step above can still write to it.
  DeleteDownloadThreads();
  DisconnectInternet();
  CloseTargetFile();
  if (m_pLog) m_pLog->Close();
  m_pLog.reset();
}

void CHttpDownloadTask::SetTaskID(int32_t id) { m_nTaskID = id; }

int32_t CHttpDownloadTask::GetTaskID() { return m_nTaskID; }

// Each field must fit with room to spare, since a length equal to the limit fails (>=). A host of
// exactly kHostSize characters is refused; one character shorter passes.
int32_t CHttpDownloadTask::CheckInfoFields(const HttpTaskInfo& info) {
  if (httpdl::FieldLength(info.host) >= kHostSize || httpdl::FieldLength(info.object) >= kObjectSize ||
      httpdl::FieldLength(info.target) >= kPathSize || httpdl::FieldLength(info.user) >= kUserSize ||
      httpdl::FieldLength(info.password) >= kUserSize || httpdl::FieldLength(info.logPath) >= kPathSize)
    return kHttpErrTextTooLong;
  return 0;
}

// Everything is checked before anything is stored, so a failure leaves the session pointer and the
// task info unchanged. Length limits come before the empty-field checks.
int32_t CHttpDownloadTask::TakeInfo(platform::http::Session* root, const HttpTaskInfo& info) {
  if (!root) return kHttpErrNoSession;
  if (int32_t r = CheckInfoFields(info); r < 0) return r;
  if (!info.host[0]) return kHttpErrNoHost;
  if (!info.object[0]) return kHttpErrNoObject;
  if (!info.target[0]) return kHttpErrNoTarget;
  m_hInternet = root;
  m_TaskInfo = info;
  return 0;
}

// TakeInfo must come first: OpenLog and LogBaseInformation read m_TaskInfo. When the target turns
// out complete already, PrepareTarget sets m_bDownloaded and InitTask returns its code before any
// task thread exists; Start then reports the completion by itself.
int32_t CHttpDownloadTask::InitTask(platform::http::Session* root, HttpTaskInfo info, int overwrite) {
  int32_t r = TakeInfo(root, info);
  if (r < 0) return r;

  OpenLog();
  LogBaseInformation();

  if ((r = PrepareTarget(overwrite, false)) < 0) return r;
  if ((r = PlanWorkers()) < 0) return r;
  if ((r = CreateTaskThread()) < 0) return r;
  return 0;
}

// CalcNetFileSize returns the size, 0 for an empty resource, or a negative error. Zero is handled
// before any file is opened. With fresh set, m_bFreshStart makes OpenTargetFile ignore any resume
// record and create the temporary file anew.
int32_t CHttpDownloadTask::PrepareTarget(int overwrite, bool fresh) {
  int32_t r = ConnectInternet();
  if (r < 0) return r;
  r = CalcNetFileSize();
  if (r == 0) return CompleteEmptyTarget();
  if (r < 0) return r;
  m_dwFileSize = static_cast<uint32_t>(r);
  if (fresh) m_bFreshStart = true;
  if ((r = CheckTargetSpace(m_dwFileSize)) < 0) return r;
  if ((r = OpenTargetFile(m_dwFileSize, overwrite)) < 0) return r;
  if ((r = ParseTargetFile()) < 0) return r;
  return 0;
}

// The order matters. The header comes first. The workers are built from m_Segments. Their lists
// are written next. The length word comes last, because it is computed from the workers' segment
// counts and fails with kHttpErrNoWorkers when there are none.
int32_t CHttpDownloadTask::PlanWorkers() {
  int32_t r;
  if ((r = WriteRecordHeader()) < 0) return r;
  if ((r = CreateDownloadThreads()) < 0) return r;
  if ((r = WriteSegmentLists()) < 0) return r;
  if ((r = WriteRecordLength()) < 0) return r;
  return 0;
}

// Any earlier log is closed first. The file name comes from logPath and m_nTaskID, so SetTaskID
// has to be called before InitTask for the id to appear in the name.
void CHttpDownloadTask::OpenLog() {
  if (m_pLog) m_pLog->Close();
  m_pLog.reset();
  if (m_TaskInfo.logEnabled == 1) {
    m_pLog = std::make_unique<CHttpLogFile>();
    m_pLog->Open(httpdl::TaskLogFileName(m_TaskInfo.logPath, m_nTaskID));
  }
}

void CHttpDownloadTask::LogBaseInformation() {
  if (!m_pLog) return;
  std::string url = std::string("Http://") + m_TaskInfo.host + m_TaskInfo.object;
  TLOG("-----------------------------Task Base Information----------------------------------");
  TLOG("Task ID: %d", m_nTaskID);
  TLOG("Net File URL: %s", url.c_str());
  TLOG("Target File Name: %s", m_TaskInfo.target);
  TLOG("Initliazed Thread Count: %d", m_TaskInfo.threadCount);
  TLOG("------------------------------------------------------------------------------------");
}

void CHttpDownloadTask::GetTaskInfo(HttpTaskInfo* out) {
  if (out) *out = m_TaskInfo;
}

// Refused only while running. m_dwLastTotal is reset because the new workers count from 0. A
// stopped task rereads the record from its temporary file, so the new plan resumes from what the
// old workers recorded. In other states m_Segments is kept as it is, and ParseTargetFile's result
// is not checked.
int32_t CHttpDownloadTask::SetThreadCnt(uint32_t n) {
  TLOG("DONE --> SetThreadCnt(): Enter!");
  if (m_dwState == kTaskRunning) {
    TLOG("ERROR --> SetThreadCnt(): Can't call this function() for a running task!");
    return kHttpErrTaskRunning;
  }
  m_TaskInfo.threadCount = n;
  m_dwLastTotal = 0;
  if (m_dwState == kTaskStopped) ParseTargetFile();
  if (int32_t r = PlanWorkers(); r < 0) return r;
  TLOG("DONE --> SetThreadCnt(): Exit!");
  return 0;
}

uint32_t CHttpDownloadTask::GetThreadCnt() { return m_TaskInfo.threadCount; }

void CHttpDownloadTask::SetCallback(HttpNotifyProc callback, void* user) {
  m_pUser = user;
  m_pCallback = callback;
}

// When the id is 0, nothing is posted; DeleteTaskThread sets it to 0 before ending the task
// thread. The message reaches the PROC_MSG_WORKER_DONE case of HandleMessage.
void CHttpDownloadTask::WakeForWorker() {
  // On a worker's thread: the task thread's id is read whole, never the
  // handle the caller's thread may be taking away.
  if (uint32_t thread = m_dwWakeThreadID.load()) {
    platform::PostThreadMessage(thread, PROC_MSG_WORKER_DONE, static_cast<uintptr_t>(-1), 0);
  }
}

// Returns false when there is no task thread, which lets callers undo a pending start. Every post
// carries -1 as its first parameter; a PROC_MSG_STOP with lParam 1 means completion.
bool CHttpDownloadTask::PostToTaskThread(uint32_t message, intptr_t lParam) {
  if (!m_hProcessThread) return false;
  return platform::PostThreadMessage(m_dwThreadID, message, static_cast<uintptr_t>(-1), lParam);
}

// A task whose target was complete already answers at once, without the task thread, and sets
// m_bExit so that a running task loop ends. Otherwise m_StartLock and m_bStartPending allow one
// queued PROC_MSG_START at a time. A second Start before the first is handled, or a Start on a
// running or completed task, posts nothing and returns 0.
int32_t CHttpDownloadTask::Start() {
  if (m_bDownloaded) {
    m_bExit = 1;
    m_dwState = kTaskCompleted;
    Notify(m_nTaskID, -1, kNotifyProgress, static_cast<int32_t>(m_dwFileSize), 0);
    Notify(m_nTaskID, -1, kNotifyState, kTaskCompleted, 0);
    TLOG("DONE --> Start(): This file has been downloaded already, return directly!");
    return 0;
  }
  std::lock_guard<std::mutex> start(m_StartLock);
  uint32_t state = m_dwState;
  if ((state == kTaskIdle || state == kTaskWaiting || state == kTaskStopped) && !m_bStartPending) {
    m_bStartPending = 1;
    // When the post fails, the pending flag is cleared so a later Start can try again.
    if (!PostToTaskThread(PROC_MSG_START, 0)) m_bStartPending = 0;
    TLOG("DONE --> Start(): PROC_MSG_START message has been posted!");
  }
  return 0;
}

// Starts only a waiting task that has no start queued. It returns whether a start was posted, so
// the caller's queue knows whether this task took a slot.
bool CHttpDownloadTask::StartFromQueue() {
  std::lock_guard<std::mutex> start(m_StartLock);
  if (m_dwState != kTaskWaiting || m_bStartPending) return false;
  m_bStartPending = 1;
  if (!PostToTaskThread(PROC_MSG_START, 0)) {
    m_bStartPending = 0;
    return false;
  }
  TLOG("DONE --> Start(): PROC_MSG_START message has been posted!");
  return true;
}

// Posting the stop under m_StartLock keeps it from landing between a Start's check and its post,
// so a queued start is always followed by the stop. Only the stop is posted under the lock; the
// wait below happens outside it.
int32_t CHttpDownloadTask::Stop() {
  bool dequeued = false;
  {
    std::lock_guard<std::mutex> start(m_StartLock);
    if (m_dwState == kTaskWaiting && !m_bStartPending) {
      // Taken out of the facade's queue: it is not started later.
      m_dwState = kTaskStopped;
      dequeued = true;
    } else if (m_dwState != kTaskRunning && !m_bStartPending) {
      return 0;
    } else if (!PostToTaskThread(PROC_MSG_STOP, 0)) {
      // Running, or about to run: the stop follows the start in the queue.
      return 0;
    }
  }
  if (dequeued) {
    Notify(m_nTaskID, -1, kNotifyState, kTaskStopped, 0);
    return 0;
  }
  uint32_t begin = platform::GetTickCount();
  TLOG("DONE --> Stop(): Enter!");
  // Until the task thread has handled the start and stopped the workers (or
  // completed meanwhile).
  for (int i = 0; i < 50 && (m_dwState == kTaskRunning || m_bStartPending); ++i) platform::Sleep(100);
  TLOG("DONE --> Stop(): Exit! Used Time: %ds", (platform::GetTickCount() - begin) / 1000);
  return 0;
}

// Only the state is set and announced. Start and StartFromQueue both accept a waiting task.
int32_t CHttpDownloadTask::SetWaiting() {
  m_dwState = kTaskWaiting;
  Notify(m_nTaskID, -1, kNotifyState, kTaskWaiting, 0);
  return 0;
}

uint32_t CHttpDownloadTask::GetFileSize() { return m_dwFileSize; }

uint32_t CHttpDownloadTask::GetState() { return m_dwState; }

// done is what finished before the current workers (m_dwFinishedBase) plus what they had written
// at the last tick. For example, a base of 4000 and a last total of 1000 give 5000. The speed is
// the one the last OnProgress measured.
uint32_t CHttpDownloadTask::GetProgress(uint32_t* done, uint32_t* speed) {
  uint32_t s = m_dwSpeed;
  if (done) *done = m_dwFinishedBase + m_dwLastTotal;
  if (speed) *speed = s;
  return s;
}

// The handle is closed first, so the task no longer writes to the file it removes.
int32_t CHttpDownloadTask::DeleteTempFile() {
  CloseTargetFile();
  platform::DeleteFile(TempPath());
  return 0;
}

// ---------------------------------------------------------------------------
// The HTTP client side: connection, size query.
// ---------------------------------------------------------------------------

int32_t CHttpDownloadTask::ConnectInternet() {
  // Any earlier connection, and its request with it, is dropped first. A port of 0 means 80.
  DisconnectInternet();
  const uint16_t port = static_cast<uint16_t>(m_TaskInfo.port ? m_TaskInfo.port : 80);
  m_hConnect = platform::http::Connection::Open(*m_hInternet, m_TaskInfo.host, port, m_TaskInfo.user,
                                                m_TaskInfo.password);
  if (!m_hConnect) {
    uint32_t error = platform::GetLastError();
    TLOG("ERROR --> ConnectInternet(): Call API InternetConnect() failed! Error code: %d", error);
    // A timeout is reported as an unreachable host; every other failure to connect is reported as
    // a failed request.
    return error == platform::err::kInternetTimeout ? kHttpErrNoHost : kHttpErrSendRequest;
  }
  TLOG("DONE --> ConnectInternet(): Call API InternetConnect() to connect server successfully!");
  return 0;
}

int32_t CHttpDownloadTask::DisconnectInternet() {
  m_hRequest.reset();  // a request never outlives its connection
  if (m_hConnect) {
    m_hConnect.reset();
    TLOG("DONE --> DisconnectInternet(): Call API InternetCloseHandle() to disconnect server!");
  }
  return 0;
}

// A GET with the reload and no-cache-write flags. Sending errors are mapped to codes: file not
// found becomes kHttpErrNoObject, a timeout becomes kHttpErrNoHost, and everything else becomes
// kHttpErrSendRequest.
int32_t CHttpDownloadTask::OpenNetFile() {
  CloseNetFile();
  if (!m_hConnect) {
    TLOG("ERROR --> OpenNetFile(): Call API HttpOpenRequest() to open the net file failed! Error Code:%d",
         platform::err::kInternetIncorrectHandleState);
    return kHttpErrOpenRequest;
  }
  m_hRequest = platform::http::Request::Open(*m_hConnect, "GET", m_TaskInfo.object,
                                             platform::http::kFlagReload | platform::http::kFlagNoCacheWrite);
  if (!m_hRequest) {
    TLOG("ERROR --> OpenNetFile(): Call API HttpOpenRequest() to open the net file failed! Error Code:%d",
         platform::GetLastError());
    return kHttpErrOpenRequest;
  }
  if (!m_hRequest->Send()) {
    uint32_t error = platform::GetLastError();
    TLOG("ERROR --> OpenNetFile(): Call API HttpSendRequest() to open the net file failed! Error Code: %d", error);
    if (error == platform::err::kFileNotFound) return kHttpErrNoObject;
    if (error == platform::err::kInternetTimeout) return kHttpErrNoHost;
    return kHttpErrSendRequest;
  }
  TLOG("DONE --> OpenNetFile(): Call APIs HttpOpenRequest() and HttpSendRequest() to open the net file "
       "successfully!");
  return 0;
}

int32_t CHttpDownloadTask::CloseNetFile() {
  if (m_hRequest) {
    m_hRequest.reset();
    TLOG("DONE --> CloseNetFile(): Call API InternetCloseHandle() to close the net file!");
  }
  return 0;
}

// Only status 200 is accepted; a status that cannot be read counts as 0, and 206 or 404 fails with
// kHttpSizeQueryFailed. The request is closed on every path before returning.
int32_t CHttpDownloadTask::CalcNetFileSize() {
  int32_t r = OpenNetFile();
  if (r < 0) return r;
  std::string text;
  long status = m_hRequest->QueryStatusCode(&text) ? std::atol(text.c_str()) : 0;
  if (status != 200) {
    TLOG("ERROR --> CalcNetFileSize(): Call API HttpQueryInfo() to query status failed! Error Code: %d, Status: %d",
         platform::GetLastError(), static_cast<int>(status));
    CloseNetFile();
    return kHttpSizeQueryFailed;
  }
  TLOG("DONE --> CalcNetFileSize(): Call API HttpQueryInfo() to query status successfully! Status: %d",
       static_cast<int>(status));
  text.clear();
  bool have = m_hRequest->QueryContentLength(&text) && !text.empty();
  // Offsets in the record are 32-bit: a size that a signed 32-bit value
  // cannot hold is a failed query, not a (negative) result.
  long long size = have ? std::atoll(text.c_str()) : -1;
  // For example, a Content-Length of "1048576" returns 1048576, while "3000000000" is above
  // 0x7FFFFFFF and fails, as does a missing header.
  if (!have || size < 0 || size > 0x7FFFFFFFLL) {
    TLOG("ERROR --> CalcNetFileSize(): Call API HttpQueryInfo() to query file size failed! Error Code: %d",
         platform::GetLastError());
    CloseNetFile();
    return kHttpSizeQueryFailed;
  }
  TLOG("DONE --> CalcNetFileSize(): Call API HttpQueryInfo() to query file size successfully! File size: %d Bytes",
       static_cast<int>(size));
  // The validators tell later answers of the same resource from those of a
  // changed one.
  if (!m_hRequest->QueryHeader("ETag", &m_strETag)) m_strETag.clear();
  if (!m_hRequest->QueryHeader("Last-Modified", &m_strLastModified)) m_strLastModified.clear();
  CloseNetFile();
  return static_cast<int32_t>(size);
}

// ---------------------------------------------------------------------------
// The target and the temporary file.
// ---------------------------------------------------------------------------

int32_t CHttpDownloadTask::CheckTargetSpace(uint32_t size) {
  // The folder is the text before the target's last slash or backslash, and it is empty for a bare
  // file name. A failed free-space query counts as no free space.
  std::string target = m_TaskInfo.target;
  size_t cut = target.find_last_of("\\/");
  std::string folder = cut == std::string::npos ? std::string() : target.substr(0, cut);
  uint64_t available = 0;
  if (!platform::GetDiskFreeSpace(folder, &available)) available = 0;
  bool enough = static_cast<uint64_t>(size) < available + kSpaceReserve;
  TLOG("DONE --> CheckTargetSpace(): Check target disc free space finished! Result:%s", enough ? "YES" : "NO");
  return enough ? 0 : kHttpErrDiskSpace;
}

// More than one worker only when a single connection was not asked for and threadCount is at least
// 2.
bool CHttpDownloadTask::CanUseMultiThread() {
  bool multi = m_TaskInfo.singleConnection == 0 && m_TaskInfo.threadCount > 1;
  TLOG("DONE --> CanUseMultiThread(): Multi-Thread downloading supported: %s", multi ? "YES" : "NO");
  return multi;
}

int32_t CHttpDownloadTask::OpenTargetFile(uint32_t size, int overwrite) {
  CloseTargetFile();
  // An existing target stays where it is until the new file is complete and
  // replaces it in one move: a download that fails loses nothing.
  if (overwrite == 1) m_bIgnoreTarget = true;
  if (!m_bIgnoreTarget && IsTargetComplete()) {
    m_bDownloaded = 1;
    DisconnectInternet();
    TLOG("DONE --> OpenTargetFile(): File has been downloaded, return directly!");
    return kHttpErrAlreadyComplete;
  }
  const std::string temp = TempPath();
  // The record is ignored, and the file truncated, when overwrite is 1, a fresh restart was
  // requested, only one worker will run, or the record does not describe this resource and size.
  // m_bFreshStart is consumed here once.
  bool fresh = overwrite == 1 || m_bFreshStart || !CanUseMultiThread() || !IsResumeFileValid(temp);
  m_bFreshStart = false;
  // A link planted at the temporary name is never followed.
  m_hFile = platform::File::Open(temp, platform::kAccessRead | platform::kAccessWrite,
                                 platform::kShareRead | platform::kShareWrite,
                                 fresh ? platform::Disposition::kCreateAlways : platform::Disposition::kOpenAlways,
                                 platform::kHintRandom | platform::kHintNoFollow);
  // An existing partial file is opened again with kCreateAlways, which truncates it, when the
  // server's Last-Modified is newer than the file's last write.
  if (m_hFile.IsOpen() && !fresh && ModifiedSincePartial(m_hFile)) {
    TLOG("DONE --> OpenTargetFile(): The net file has changed since the target file was written, start anew!");
    m_hFile.Close();
    m_hFile = platform::File::Open(temp, platform::kAccessRead | platform::kAccessWrite,
                                   platform::kShareRead | platform::kShareWrite, platform::Disposition::kCreateAlways,
                                   platform::kHintRandom | platform::kHintNoFollow);
  }
  if (!m_hFile.IsOpen()) {
    TLOG("ERROR --> OpenTargetFile(): Call API CreateFile() to create target file failed! Error Code: %d",
         platform::GetLastError());
    return kHttpErrCreateFile;
  }
  (void)size;
  TLOG("DONE --> OpenTargetFile(): Target file has been openned sucessfully!");
  return 0;
}

int32_t CHttpDownloadTask::CompleteEmptyTarget() {
  // An empty resource needs no transfer: the target is made empty at once and
  // the task behaves like one whose target was complete already.
  m_dwFileSize = 0;
  DisconnectInternet();
  // Starts at 1, so a failed GetSize never counts as an empty file.
  uint64_t existing = 1;
  platform::File current = platform::File::Open(m_TaskInfo.target, platform::kAccessRead,
                                                platform::kShareRead | platform::kShareWrite,
                                                platform::Disposition::kOpenExisting);
  bool isEmpty = current.IsOpen() && current.GetSize(&existing) && existing == 0 && !platform::IsLink(m_TaskInfo.target);
  current.Close();
  if (!isEmpty) {
    // Made beside the target and moved over it: whatever stands at the
    // target (a link included) is replaced, never written through.
    const std::string temp = TempPath();
    platform::File empty = platform::File::Open(temp, platform::kAccessWrite, platform::kShareRead,
                                                platform::Disposition::kCreateAlways, platform::kHintNoFollow);
    // Counts as made only when both the open and the close succeed. If the move fails, the
    // temporary file is removed.
    const bool made = empty.IsOpen() && empty.Close();
    if (!made || !platform::MoveFile(temp, m_TaskInfo.target, platform::kMoveReplaceExisting)) {
      TLOG("ERROR --> OpenTargetFile(): Call API CreateFile() to create target file failed! Error Code: %d",
           platform::GetLastError());
      if (made) platform::DeleteFile(temp);
      return kHttpErrCreateFile;
    }
  }
  m_bDownloaded = 1;
  TLOG("DONE --> OpenTargetFile(): File has been downloaded, return directly!");
  return kHttpErrAlreadyComplete;
}

// Only the size is compared: a target of exactly m_dwFileSize bytes counts as complete whatever it
// contains. A missing target gives 0.
int32_t CHttpDownloadTask::IsTargetComplete() {
  platform::File f = platform::File::Open(m_TaskInfo.target, platform::kAccessRead,
                                          platform::kShareRead | platform::kShareWrite,
                                          platform::Disposition::kOpenExisting);
  uint64_t size = 0;
  return f.IsOpen() && f.GetSize(&size) && size == m_dwFileSize ? 1 : 0;
}

int32_t CHttpDownloadTask::IsResumeFileValid(const std::string& path) {
  if (path.empty()) return 0;
  platform::File f = platform::File::Open(path, platform::kAccessRead, platform::kShareRead | platform::kShareWrite,
                                          platform::Disposition::kOpenExisting, platform::kHintNoFollow);
  uint64_t length = 0;
  if (!f.IsOpen() || !f.GetSize(&length) || length < resume::kMinRecordFile) return 0;
  // The whole record is checked: one that is damaged anywhere counts as none,
  // and the file starts over.
  resume::Record record;
  if (resume::ReadRecord(length, FileReader(f), true, &record) != resume::RecordState::kValid) return 0;
  // A record written for another size of the resource describes other bytes.
  using httpdl::EqualsNoCase;
  using httpdl::FieldText;
  // Host and object are compared ignoring case, and the record's file size must equal the size
  // just queried.
  return EqualsNoCase(FieldText(record.info.host), FieldText(m_TaskInfo.host)) &&
                 EqualsNoCase(FieldText(record.info.object), FieldText(m_TaskInfo.object)) &&
                 record.fileSize == m_dwFileSize
             ? 1
             : 0;
}

// Always starts from the whole resource as one unfinished segment with a base of 0, so a missing,
// short or invalid record still leaves a plan that fetches everything. Returns 0 on every path and
// holds m_StateLock throughout. The segments of all lists are joined in list order.
int32_t CHttpDownloadTask::ParseTargetFile() {
  std::lock_guard<platform::CriticalSection> guard(m_StateLock);
  const DownloadSegment whole{0, m_dwFileSize, 0};
  m_Segments.assign(1, whole);
  m_dwFinishedBase = 0;
  uint64_t length = 0;
  if (!m_hFile.IsOpen() || !m_hFile.GetSize(&length) || length < resume::kMinRecordFile) {
    TLOG("DONE --> ParseTargetFile(): Target file is a new file!");
    return 0;
  }
  resume::Record record;
  if (resume::ReadRecord(length, FileReader(m_hFile), true, &record) != resume::RecordState::kValid ||
      record.fileSize != m_dwFileSize) {
    TLOG("ERROR --> ParseTargetFile(): Target file size is unsupported type!");
    return 0;
  }
  m_Segments.clear();
  uint64_t finished = 0;
  char text[256];
  for (size_t t = 0; t < record.lists.size(); ++t) {
    for (size_t i = 0; i < record.lists[t].size(); ++i) {
      const DownloadSegment& s = record.lists[t][i];
      m_Segments.push_back(s);
      finished += s.finished;
      if (m_pLog) {
        std::snprintf(text, sizeof text,
                      "Undownloaded data segment: Thread Index:%d Segment Index:%d, Start Pos:%d Lenght:%d "
                      "Finished:%d",
                      static_cast<int>(t), static_cast<int>(i), static_cast<int>(s.start),
                      static_cast<int>(s.length), static_cast<int>(s.finished));
        TLOG("DONE --> ParseTargetFile(): %s", text);
      }
    }
  }
  // A valid record with no segments at all plans the whole range again.
  if (m_Segments.empty()) {
    m_Segments.push_back(whole);
    if (m_pLog) {
      std::snprintf(text, sizeof text,
                    "No any data has been downloaded, use the total data range: Start Pos:%d Lenght:%d Finished:%d",
                    0, static_cast<int>(m_dwFileSize), 0);
      TLOG("DONE --> ParseTargetFile(): %s", text);
    }
  }
  uint64_t base = static_cast<uint64_t>(record.finishedBase) + finished;
  // The base is the record's base plus the finished bytes of every listed segment, capped at the
  // file size. For example, a base of 3000, segments with 200 and 500 finished, and a size of
  // 10000 give 3700.
  m_dwFinishedBase = static_cast<uint32_t>(std::min<uint64_t>(base, m_dwFileSize));
  TLOG("DONE --> ParseTargetFile(): Target file parsed successfully, total finished size is:%d Bytes",
       static_cast<int>(m_dwFinishedBase.load()));
  return 0;
}

// Under m_StateLock, this returns the worker's share of m_Segments for the current thread count,
// planned as CreateDownloadThreads plans it.
uint32_t CHttpDownloadTask::GetThreadSegments(uint32_t worker, std::vector<DownloadSegment>* out) {
  std::lock_guard<platform::CriticalSection> guard(m_StateLock);
  return resume::PlanThreadSegments(m_Segments, m_TaskInfo.threadCount, worker, out);
}

// The record lives after the resource's bytes, so offset 0 is the first byte past the data; for a
// 1000-byte resource the header starts at 1000. m_Lock is the same lock the workers receive
// through SetLock.
bool CHttpDownloadTask::WriteRecordBytes(uint64_t offset, const void* data, uint32_t size) {
  std::lock_guard<platform::CriticalSection> guard(m_Lock);
  uint32_t done = 0;
  return m_hFile.WriteAt(static_cast<uint64_t>(m_dwFileSize) + offset, data, size, &done);
}

// The header carries the resource size, the given finished base and the task info.
int32_t CHttpDownloadTask::WriteRecordHeaderWith(uint32_t finishedBase) {
  uint8_t header[resume::kHeaderSize];
  resume::EncodeHeader(m_dwFileSize, finishedBase, m_TaskInfo, header);
  return WriteRecordBytes(0, header, resume::kHeaderSize) ? 0 : kHttpErrRecordSeek;
}

// The word is written at the offset equal to the length it holds, right after the record's body.
// For a header of H bytes and one worker with 2 segments, the length is H + 4 + 2 ×
// kListEntrySize, and the word goes at that offset past the data.
int32_t CHttpDownloadTask::WriteRecordLengthWord(uint32_t length) {
  uint8_t word[4];
  resume::PutU32(word, length);
  return WriteRecordBytes(length, word, 4) ? 0 : kHttpErrRecordSeek;
}

int32_t CHttpDownloadTask::WriteRecordHeader() { return WriteRecordHeaderWith(m_dwFinishedBase); }

// Each worker's current segments are gathered under m_StateLock and written outside it, list after
// list in worker order, starting just past the header. Each list takes 4 + kListEntrySize × count
// bytes, the same layout that WriteRecordLength and the workers' recordOffset assume.
int32_t CHttpDownloadTask::WriteSegmentLists() {
  std::vector<uint8_t> lists;
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    std::vector<DownloadSegment> segments;
    for (auto& worker : m_Threads) {
      uint32_t count = worker->GetSegmentCount();
      segments.resize(count);
      if (count > 0) worker->GetSegments(segments.data());
      resume::AppendSegmentList(segments.data(), count, &lists);
    }
  }
  if (!lists.empty()) WriteRecordBytes(resume::kHeaderSize, lists.data(), static_cast<uint32_t>(lists.size()));
  return 0;
}

int32_t CHttpDownloadTask::WriteRecordLength() {
  uint32_t length = resume::kHeaderSize;
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    if (m_Threads.empty()) return kHttpErrNoWorkers;
    // With two workers holding 3 and 1 segments, the length is kHeaderSize + 8 + 4 ×
    // kListEntrySize.
    for (auto& worker : m_Threads) length += 4 + resume::kListEntrySize * worker->GetSegmentCount();
  }
  return WriteRecordLengthWord(length);
}

// Returns 1 when the file was not open, to tell that case apart from 0, a real close. It takes
// m_Lock, the lock the workers were given.
int32_t CHttpDownloadTask::CloseTargetFile() {
  std::lock_guard<platform::CriticalSection> guard(m_Lock);
  if (!m_hFile.IsOpen()) return 1;
  if (!m_hFile.Close()) return kHttpErrCloseFile;
  TLOG("DONE --> CloseTargetFile(): Close target file sucessfully!");
  return 0;
}

int32_t CHttpDownloadTask::CompletedTargetFile() {
  // After a failed completion the file was closed; a later one opens it again.
  if (!m_hFile.IsOpen())
    m_hFile = platform::File::Open(TempPath(), platform::kAccessRead | platform::kAccessWrite,
                                   platform::kShareRead | platform::kShareWrite, platform::Disposition::kOpenExisting,
                                   platform::kHintRandom | platform::kHintNoFollow);
  bool cut;
  {
    std::lock_guard<platform::CriticalSection> guard(m_Lock);
    // Setting the end at the resource size cuts away the record behind the data. A 1000-byte
    // resource with its record becomes exactly 1000 bytes.
    cut = m_hFile.IsOpen() && m_hFile.Seek(m_dwFileSize, platform::SeekOrigin::kBegin) && m_hFile.SetEnd();
  }
  if (!cut) {
    // The record is still in the file: the data stays resumable.
    TLOG("ERROR --> CompletedTargetFile(): Call API SetEndOfFile() to cut the target file failed! Error Code: %d",
         platform::GetLastError());
    return kHttpErrCompleteFile;
  }
  CloseTargetFile();
  const std::string temp = TempPath();
  // One move puts the new file in place of whatever stands at the target
  // (an older file, or a link, which is replaced itself, never followed).
  if (!platform::MoveFile(temp, m_TaskInfo.target, platform::kMoveReplaceExisting)) {
    TLOG("ERROR --> CompletedTargetFile(): Call API MoveFileEx() to rename the target file failed! Error Code: %d",
         platform::GetLastError());
    // The move failed, so the data is still at the temporary path; the record is rebuilt there
    // from the workers' lists.
    RestoreRecord();
    return kHttpErrCompleteFile;
  }
  TLOG("DONE --> CompletedTargetFile(): File %s has been downloaded sucessfully!", m_TaskInfo.target);
  return 0;
}

void CHttpDownloadTask::RestoreRecord() {
  // The data is whole; with its record back a later task completes it
  // without fetching anything again.
  m_hFile = platform::File::Open(TempPath(), platform::kAccessRead | platform::kAccessWrite,
                                 platform::kShareRead | platform::kShareWrite, platform::Disposition::kOpenExisting,
                                 platform::kHintRandom | platform::kHintNoFollow);
  if (!m_hFile.IsOpen()) return;
  // The order is header, lists, then length, as in PlanWorkers without creating workers. The file
  // is closed again afterwards.
  WriteRecordHeader();
  WriteSegmentLists();
  WriteRecordLength();
  CloseTargetFile();
}

// Uses Last-Modified only. With no header, or one that does not parse, the file counts as
// unchanged. It counts as changed only when the server's date is strictly later than the partial
// file's last write.
bool CHttpDownloadTask::ModifiedSincePartial(platform::File& partial) {
  int64_t modified = 0, written = 0;
  if (m_strLastModified.empty() || !httpdl::ParseHttpDate(m_strLastModified, &modified)) return false;
  return partial.GetLastWriteTime(&written) && modified > written;
}

// ---------------------------------------------------------------------------
// Workers.
// ---------------------------------------------------------------------------

int32_t CHttpDownloadTask::CreateDownloadThreads() {
  // Old workers are deleted first, and a thread count or file size of zero is refused.
  // recordOffset starts at the first list after the header and moves on by each worker's list
  // size. With workers of 2 and 3 segments, worker 1 writes at size + kHeaderSize and worker 2 at
  // size + kHeaderSize + 4 + 2 × kListEntrySize.
  DeleteDownloadThreads();
  if (m_TaskInfo.threadCount == 0) return kHttpErrNoThreadCount;
  if (m_dwFileSize == 0) return kHttpErrZeroFileSize;
  char text[160];
  HttpThreadParams params{};
  httpdl::CopyField(params.host, m_TaskInfo.host);
  httpdl::CopyField(params.object, m_TaskInfo.object);
  params.port = m_TaskInfo.port;
  params.recordOffset = m_dwFileSize + resume::kHeaderSize;
  const bool multi = CanUseMultiThread();

  std::lock_guard<platform::CriticalSection> guard(m_StateLock);
  if (!multi) {
    TLOG("DONE --> CreateDownloadThreads(): Use single thread for downloading!");
    // Written back into m_TaskInfo, so GetThreadCnt reports 1 from then on.
    m_TaskInfo.threadCount = 1;
    // The one worker fetches the whole resource from byte 0 again, whatever
    // an earlier plan had finished: none of it counts as done before it.
    m_dwFinishedBase = 0;
    auto worker = std::make_unique<CHttpDownloadThreadSingle>();
    const DownloadSegment whole{0, m_dwFileSize, 0};
    worker->SetThreadID(1);
    worker->SetSegments(1, &whole);
    worker->SetExpected(ExpectedResource{m_dwFileSize, m_strETag, m_strLastModified});
    worker->SetFinishedCallback([this] { WakeForWorker(); });
    // The single worker is initialised with the session handle, while the multi-thread workers
    // below get the connection.
    worker->Init(m_hInternet, &m_hFile, m_pLog.get(), &params);
    worker->SetLock(&m_Lock);
    TLOG("DONE --> CreateDownloadThreads(): Thread ID:%d, Segment counts:%d", 1, 1);
    if (m_pLog) {
      std::snprintf(text, sizeof text, "Segment Index:%d Start Pos:%d, Length:%d", 0, 0,
                    static_cast<int>(m_dwFileSize));
      m_pLog->Write(kSegmentIndent, text);
    }
    m_Threads.push_back(std::move(worker));
  } else {
    const uint32_t threads = m_TaskInfo.threadCount;
    const uint32_t n = static_cast<uint32_t>(m_Segments.size());
    TLOG("DONE --> CreateDownloadThreads(): Use multi-threads for downloading!");
    // The logged per-thread figure is n / threads + n % threads: 7 segments over 3 threads log 2 +
    // 1 = 3.
    TLOG("DONE --> CreateDownloadThreads(): Total segment counts:%d, Segment counts of a thread:%d", n,
         n / threads + n % threads);
    std::vector<DownloadSegment> segments;
    for (uint32_t i = 0; i < threads; ++i) {
      uint32_t count = resume::PlanThreadSegments(m_Segments, threads, i, &segments);
      auto worker = std::make_unique<CHttpDownloadThread>();
      worker->SetThreadID(i + 1);
      worker->SetSegments(count, segments.data());
      worker->SetExpected(ExpectedResource{m_dwFileSize, m_strETag, m_strLastModified});
      worker->SetFinishedCallback([this] { WakeForWorker(); });
      worker->Init(m_hConnect.get(), &m_hFile, m_pLog.get(), &params);
      worker->SetLock(&m_Lock);
      params.recordOffset += 4 + resume::kListEntrySize * count;
      TLOG("DONE --> CreateDownloadThreads(): Thread ID:%d, Segment counts:%d", i + 1, count);
      if (m_pLog) {
        for (uint32_t k = 0; k < count; ++k) {
          std::snprintf(text, sizeof text, "Segment Index:%d Start Pos:%d, Length:%d", static_cast<int>(k),
                        static_cast<int>(segments[k].start), static_cast<int>(segments[k].length));
          m_pLog->Write(kSegmentIndent, text);
        }
      }
      m_Threads.push_back(std::move(worker));
    }
  }
  // New workers count from 0: the speed is measured from here.
  m_dwLastTotal = 0;
  m_dwLastTick = platform::GetTickCount();
  TLOG("DONE --> CreateDownloadThreads(): Create download threads successfully!");
  return 0;
}

// Stop runs with m_StateLock released. OnStop needs that lock to stop the workers and set the
// state, so holding it through Stop's wait of up to about 5 s would stall the task thread.
int32_t CHttpDownloadTask::DeleteDownloadThreads() {
  bool any;
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    any = !m_Threads.empty();
  }
  if (!any) return 0;
  Stop();
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    m_Threads.clear();  // each worker stops its thread first
  }
  TLOG("DONE --> DeleteDownloadThreads(): Download threads have been deleted!");
  return 0;
}

// ---------------------------------------------------------------------------
// The task thread.
// ---------------------------------------------------------------------------

int32_t CHttpDownloadTask::CreateTaskThread() {
  // The flags and state are reset before the thread starts, since TaskThreadProc reads m_bStop and
  // m_bExit at once. The thread sets the event only after it has made its message queue, so
  // messages posted after this returns are not lost. The wait keeps pumping this thread's
  // messages.
  DeleteTaskThread();
  m_hProcessEvent = std::make_unique<platform::Event>(false, false);
  m_bStop = 0;
  m_bExit = 0;
  m_dwState = kTaskIdle;
  auto thread = std::make_unique<platform::Thread>();
  if (!thread->Start([this] { return TaskThreadProc(); })) {
    TLOG("ERROR --> CreateTaskThread(): Create thread or event object failed! m_hProcessEvent = %d, "
         "m_hProcessThread = %d",
         1, 0);
    m_hProcessEvent.reset();
    return kHttpErrNoWorkers;
  }
  m_dwThreadID = thread->Id();
  m_dwWakeThreadID = m_dwThreadID;
  m_hProcessThread = std::move(thread);
  platform::WaitWithMessagePump(*m_hProcessEvent);
  TLOG("DONE --> CreateTaskThread(): Create task working thread successfully!");
  return 0;
}

int32_t CHttpDownloadTask::DeleteTaskThread() {
  if (!m_hProcessEvent) return 0;
  Stop();
  // The order is: stop the workers through the task thread, keep workers from posting, ask the
  // loop to end, wake it, wait for it to finish, and only then release the thread and the event.
  m_dwWakeThreadID = 0;
  m_bStop = 1;
  PostToTaskThread(kWmNull, 0);  // ends the tick's wait at once
  if (m_hProcessThread) platform::WaitWithMessagePump(*m_hProcessThread);
  m_hProcessThread.reset();
  m_hProcessEvent.reset();
  TLOG("DONE --> DeleteTaskThread(): Task working thread has been deleted!");
  return 0;
}

// Every queued message is handled before the tick is checked, and handling ends as soon as m_bStop
// or m_bExit is set. OnProgress runs once per kTickMs while running.
uint32_t CHttpDownloadTask::TaskThreadProc() {
  platform::EnsureMessageQueue();
  m_hProcessEvent->Set();
  uint64_t nextTick = platform::GetTickCount64() + kTickMs;
  for (;;) {
    platform::Message message;
    while (!m_bStop && !m_bExit && platform::PeekMessage(&message)) HandleMessage(message);
    if (m_bStop || m_bExit) break;
    uint64_t now = platform::GetTickCount64();
    if (now >= nextTick) {
      if (m_dwState == kTaskRunning) OnProgress();
      nextTick += kTickMs;
      // A loop that falls behind does not catch up in a burst. If a tick due at T is only reached
      // at T + 2.5 × kTickMs, the next one is now + kTickMs.
      if (nextTick <= now) nextTick = now + kTickMs;
      continue;
    }
    platform::WaitMessage(static_cast<uint32_t>(nextTick - now));
  }
  m_bStartPending = 0;  // a start still queued is never handled now
  return 0;
}

void CHttpDownloadTask::HandleMessage(const platform::Message& message) {
  if (message.window) {
    platform::DispatchMessage(message);
    return;
  }
  switch (message.message) {
    case PROC_MSG_START:
      OnStart();
      // Cleared after OnStart, so Start can post again and Stop's wait loop sees the start
      // handled.
      m_bStartPending = 0;
      break;
    case PROC_MSG_STOP:
      if (message.lParam == 1)
        OnCompleted();
      else if (m_dwState != kTaskCompleted && m_dwState != kTaskStopped)  // a stop that crossed the completion
        OnStop();
      break;
    case PROC_MSG_WORKER_DONE: {
      // The completion is noticed at once, not at the next tick.
      bool allDone = m_dwState == kTaskRunning;
      {
        std::lock_guard<platform::CriticalSection> guard(m_StateLock);
        allDone = allDone && !m_Threads.empty();
        // Completion is only when the task is running, has workers, and every one of them is
        // finished.
        for (auto& worker : m_Threads) allDone = allDone && worker->IsFinished();
      }
      if (allDone) OnProgress();
      break;
    }
    case PROC_MSG_RESTART_FRESH: {
      // A failed fresh restart stops the task with the error. When the target is found complete,
      // the loop ends through m_bExit.
      int32_t r = RestartFresh();
      if (r == kHttpErrAlreadyComplete) {
        m_dwState = kTaskCompleted;
        m_bExit = 1;
        Notify(m_nTaskID, -1, kNotifyProgress, static_cast<int32_t>(m_dwFileSize), 0);
        Notify(m_nTaskID, -1, kNotifyState, kTaskCompleted, 0);
      } else if (r < 0) {
        StopWithError(r);
      }
      break;
    }
    case PROC_MSG_RESTART: {
      // A failed restart only reports the error; OnRestart's first step, OnStop, has already left
      // the task stopped.
      int32_t r = OnRestart();
      if (r == kHttpErrAlreadyComplete) {
        m_dwState = kTaskCompleted;
        Notify(m_nTaskID, -1, kNotifyProgress, static_cast<int32_t>(m_dwFileSize), 0);
        Notify(m_nTaskID, -1, kNotifyState, kTaskCompleted, 0);
      } else if (r < 0) {
        Notify(m_nTaskID, -1, kNotifyError, r, 0);
      }
      break;
    }
    default:
      break;
  }
}

// The callback is read once into a local before it is tested and called. With no callback the
// result is 0.
int32_t CHttpDownloadTask::Notify(int32_t taskId, int32_t threadIndex, int32_t kind, int32_t value, int32_t extra) {
  HttpNotifyProc callback = m_pCallback;
  return callback ? callback(taskId, threadIndex, kind, value, extra, m_pUser) : 0;
}

// The idle counter and the tick base are reset, so the first speed is measured from this start.
int32_t CHttpDownloadTask::OnStart() {
  if (m_dwState == kTaskRunning) return 0;  // a second start request that was already queued
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    if (m_Threads.empty()) return kHttpErrNoWorkers;
    for (auto& worker : m_Threads)
      if (int32_t r = worker->Start(); r != 0) return r;
    m_dwIdleTicks = 0;
    m_dwLastTick = platform::GetTickCount();
    m_dwState = kTaskRunning;
  }
  Notify(m_nTaskID, -1, kNotifyState, kTaskRunning, 0);
  TLOG("DONE --> OnStart(): Task has started!");
  return 0;
}

// With no workers it returns kHttpErrNoWorkers, and the state is left unchanged.
int32_t CHttpDownloadTask::OnStop() {
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    if (m_Threads.empty()) return kHttpErrNoWorkers;
    for (auto& worker : m_Threads) worker->Stop();
    m_dwState = kTaskStopped;
  }
  Notify(m_nTaskID, -1, kNotifyState, kTaskStopped, 0);
  TLOG("DONE --> OnStop(): Task has stopped!");
  return 0;
}

// Worker totals, finished counts, change flags and the first write error are gathered under
// m_StateLock. The checks run in a fixed order: completion first, then a write error, then a
// changed resource, then idle ticks.
int32_t CHttpDownloadTask::OnProgress() {
  uint32_t total = 0, done = 0, writeError = 0;
  bool allDone, changed = false;
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    if (m_Threads.empty()) return kHttpErrNoWorkers;
    for (auto& worker : m_Threads) {
      total += worker->GetDownloadedSize();
      if (worker->IsFinished()) ++done;
      if (worker->ResourceChanged()) changed = true;
      if (!writeError) writeError = worker->GetWriteError();
    }
    allDone = done == m_Threads.size();
  }
  uint32_t now = platform::GetTickCount();
  // Unsigned arithmetic carries across the tick counter's wrap: a last tick of 0xFFFFFF00 and a
  // current one of 0x100 give 0x200 ms. An elapsed value of 0 becomes 1, so the division never
  // divides by zero.
  uint32_t elapsed = now - m_dwLastTick;
  if (elapsed == 0) elapsed = 1;
  uint32_t last = m_dwLastTotal;
  // For example, 50000 new bytes over 500 ms give 100000 bytes per second. A total below the last
  // one, after new workers are made, gives 0.
  uint64_t speed = total > last ? static_cast<uint64_t>(total - last) * 1000 / elapsed : 0;
  // Capped so the speed fits the signed 32-bit argument of the notification.
  if (speed > 0x7FFFFFFF) speed = 0x7FFFFFFF;
  m_dwSpeed = static_cast<uint32_t>(speed);
  m_dwLastTick = now;
  m_dwLastTotal = total;
  const uint32_t reported = m_dwFinishedBase + total;
  Notify(m_nTaskID, -1, kNotifyProgress, static_cast<int32_t>(reported), static_cast<int32_t>(speed));
  TLOG("DONE --> OnProgress(): Total downloaded size: %d Bytes", static_cast<int>(reported));
  if (allDone) {
    // Completed is set before the post, so Stop's wait loop ends, and a stop that crosses the
    // completion is ignored in HandleMessage.
    m_dwState = kTaskCompleted;
    PostToTaskThread(PROC_MSG_STOP, 1);
    TLOG("DONE --> OnProgress(): All threads have finished, post PROC_MSG_STOP message for end!");
    return 0;
  }
  if (writeError) {
    // Retrying cannot help a full disk or a failing one: the owner hears why.
    TLOG("ERROR --> OnProgress(): Write data to target file failed! Error code: %d", writeError);
    StopWithError(platform::IsDiskFull(writeError) ? kHttpErrDiskSpace : kHttpErrWriteFile);
    return 0;
  }
  if (changed) {
    TLOG("ERROR --> OnProgress(): The net file has changed on the server, try to restart task from the beginning!");
    PostToTaskThread(PROC_MSG_RESTART_FRESH, 0);
    return 0;
  }
  if (speed == 0)
    ++m_dwIdleTicks;
  else
    m_dwIdleTicks = 0;
  // The restart is posted only when the counter equals the limit, so a long idle run posts it
  // once. After that, only new data or OnStart resets the counter.
  if (m_dwIdleTicks == kIdleTicksBeforeRestart) {
    PostToTaskThread(PROC_MSG_RESTART, 0);
    TLOG("ERROR --> OnProgress(): Have not download any data for 5 seconds, try to retart task!");
  }
  return 0;
}

// The temporary file is reopened without overwrite and its record is reread, so the restarted
// workers resume from whatever was recorded.
int32_t CHttpDownloadTask::OnRestart() {
  TLOG("DONE --> OnRestart(): Task is tring to restart!");
  OnStop();
  CloseTargetFile();
  DeleteDownloadThreads();
  int32_t r;
  if ((r = OpenTargetFile(m_dwFileSize, 0)) < 0) return r;
  if ((r = ParseTargetFile()) < 0) return r;
  if ((r = PlanWorkers()) < 0) return r;
  if ((r = OnStart()) < 0) return r;
  TLOG("DONE --> OnRestart(): Task restart successfully!");
  return 0;
}

int32_t CHttpDownloadTask::RestartFresh() {
  TLOG("DONE --> OnRestart(): Task is tring to restart!");
  // The counter is reset only in OnCompleted. Once it passes kMaxFreshRestarts, the task fails
  // with kHttpErrResourceChanged instead of fetching again.
  if (++m_dwFreshRestarts > kMaxFreshRestarts) return kHttpErrResourceChanged;
  OnStop();
  CloseTargetFile();
  DeleteDownloadThreads();
  // The resource is asked for again (its size and validators may be new)
  // into a temporary file started anew.
  int32_t r;
  if ((r = PrepareTarget(0, true)) < 0) return r;
  if ((r = PlanWorkers()) < 0) return r;
  if ((r = OnStart()) < 0) return r;
  TLOG("DONE --> OnRestart(): Task restart successfully!");
  return 0;
}

// The error is reported before the state. The workers are stopped but kept, so a later Start
// resumes them.
void CHttpDownloadTask::StopWithError(int32_t code) {
  Notify(m_nTaskID, -1, kNotifyError, code, 0);
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    for (auto& worker : m_Threads) worker->Stop();
  }
  m_dwSpeed = 0;
  m_dwState = kTaskStopped;
  Notify(m_nTaskID, -1, kNotifyState, kTaskStopped, 0);
  TLOG("DONE --> OnStop(): Task has stopped!");
}

int32_t CHttpDownloadTask::OnCompleted() {
  if (int32_t r = CompletedTargetFile(); r < 0) {
    // Not in place: a failure, never a completion. The workers stay, so a
    // later start tries to put the file in place again.
    StopWithError(r);
    return r;
  }
  // After a completion that succeeded, the fresh-restart count starts over, the connection is
  // dropped, and m_bExit ends the task thread's loop.
  m_dwFreshRestarts = 0;
  DisconnectInternet();
  m_dwSpeed = 0;
  m_bExit = 1;
  m_dwState = kTaskCompleted;
  Notify(m_nTaskID, -1, kNotifyState, kTaskCompleted, 0);
  TLOG("DONE --> OnCompleted(): Task has completed!");
  return 0;
}
