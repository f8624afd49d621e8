// CHttpDownloadStreamTask: caller-chosen ranges of one resource, one range
// worker per request, the resume record as a list of slots.
#include "HttpDownloadStreamTask.h"

#include <algorithm>
#include <mutex>

#include "HttpDownloadUtil.h"
#include "ResumeRecord.h"

// The task thread goes first so no OnProgress runs while the workers are torn down. The workers
// are then stopped and destroyed under m_StateLock. CompletedTargetFile runs only when the last
// reported total has reached a known, non-zero file size.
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

// Each step returns its negative code at once, so a failure in TakeInfo or PrepareTarget leaves no
// task thread behind.
int32_t CHttpDownloadStreamTask::InitTask(platform::http::Session* root, HttpTaskInfo info, int overwrite) {
  int32_t r = TakeInfo(root, info);
  if (r < 0) return r;
  // The requests bring their workers; none are planned here.
  if ((r = PrepareTarget(overwrite, false)) < 0) return r;
  if ((r = CreateTaskThread()) < 0) return r;
  return 0;
}

// Each request owns exactly one worker, so this always refuses.
int32_t CHttpDownloadStreamTask::SetThreadCnt(uint32_t) { return kHttpErrStreamThreadCount; }

// The worker count is the number of live requests.
uint32_t CHttpDownloadStreamTask::GetThreadCnt() {
  std::lock_guard<platform::CriticalSection> guard(m_StateLock);
  return static_cast<uint32_t>(m_Requests.size());
}

// Does nothing and reports success.
int32_t CHttpDownloadStreamTask::SetWaiting() { return 0; }

// Both outputs are always zero; a stream task reports progress only through the notifications from
// OnProgress and OnStop.
uint32_t CHttpDownloadStreamTask::GetProgress(uint32_t* done, uint32_t* speed) {
  if (done) *done = 0;
  if (speed) *speed = 0;
  return 0;
}

// A stream task keeps no finished base: its slots say what is there.
int32_t CHttpDownloadStreamTask::WriteRecordHeader() { return WriteRecordHeaderWith(0); }

// The ranges are copied into slot bytes under m_StateLock, then written right after the record
// header outside the lock. Nothing is written when there are no ranges.
int32_t CHttpDownloadStreamTask::WriteSegmentLists() {
  std::vector<uint8_t> slots;
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    for (const DownloadSegment& range : m_Segments) resume::AppendSegmentList(&range, 1, &slots);
  }
  if (!slots.empty()) WriteRecordBytes(resume::kHeaderSize, slots.data(), static_cast<uint32_t>(slots.size()));
  return 0;
}

// Example: with three ranges the record is kHeaderSize + 3 * kStreamSlotSize bytes long.
int32_t CHttpDownloadStreamTask::WriteRecordLength() {
  uint32_t length;
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    length = resume::kHeaderSize + resume::kStreamSlotSize * static_cast<uint32_t>(m_Segments.size());
  }
  return WriteRecordLengthWord(length);
}

// The offset is computed in 64 bits, so a large slot index cannot wrap the multiplication.
void CHttpDownloadStreamTask::WriteSlot(uint32_t slot, const DownloadSegment& segment) {
  std::vector<uint8_t> bytes;
  resume::AppendSegmentList(&segment, 1, &bytes);
  WriteRecordBytes(resume::kHeaderSize + static_cast<uint64_t>(resume::kStreamSlotSize) * slot, bytes.data(),
                   static_cast<uint32_t>(bytes.size()));
}

// Writes every range whose slot no live request maps to, such as the range left behind by a
// removed request. WriteSlot runs here while m_StateLock is held.
void CHttpDownloadStreamTask::WriteFreeSlots() {
  std::lock_guard<platform::CriticalSection> guard(m_StateLock);
  for (uint32_t k = 0; k < m_Segments.size(); ++k) {
    bool used = std::any_of(m_Slots.begin(), m_Slots.end(), [k](const auto& entry) { return entry.second == k; });
    if (!used) WriteSlot(k, m_Segments[k]);
  }
}

// Returns the slot index the merged range occupies. AddStreamRequest calls this while it already
// holds m_StateLock, so the lock is re-entered on the same thread.
uint32_t CHttpDownloadStreamTask::MergeRequestRange(DownloadSegment* request) {
  std::lock_guard<platform::CriticalSection> guard(m_StateLock);
  return httpdl::MergeRequestRange(&m_Segments, request);
}

// Returns a copy, so the caller can read the ranges without holding the lock.
std::vector<DownloadSegment> CHttpDownloadStreamTask::GetRanges() {
  std::lock_guard<platform::CriticalSection> guard(m_StateLock);
  return m_Segments;
}

// Takes no lock itself; every caller shown holds m_StateLock. A request's id is stored as its
// worker's thread id.
CHttpDownloadThread* CHttpDownloadStreamTask::FindRequest(int32_t requestId) {
  for (auto& worker : m_Requests)
    if (static_cast<int32_t>(worker->GetThreadID()) == requestId) return worker.get();
  return nullptr;
}

// Requests must be added in ascending order. Example: with an existing request at start 0 and
// length 1000, start 999 is rejected and 1000 is accepted. The 64-bit sum keeps start + length
// from wrapping.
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
    // Example: for a 5000-byte file, start 4000 with length 2000 is clipped to length 1000, while
    // start 5000 is rejected.
    if (start >= m_dwFileSize) return kHttpErrRequestRange;
    if (static_cast<uint64_t>(start) + length > m_dwFileSize) segment.length = m_dwFileSize - start;
    if (!CheckRequestOrder(start)) return kHttpErrRequestRange;
    slot = MergeRequestRange(&segment);

    HttpThreadParams params{};
    httpdl::CopyField(params.host, m_TaskInfo.host);
    httpdl::CopyField(params.object, m_TaskInfo.object);
    params.port = m_TaskInfo.port;
    params.downloaded = segment.finished;
    // The record follows the resource's bytes in the file, so this slot begins at fileSize +
    // header + slot * slotSize.
    params.recordOffset = m_dwFileSize + resume::kHeaderSize + resume::kStreamSlotSize * slot;
    auto worker = std::make_unique<CHttpDownloadThread>();
    worker->SetThreadID(static_cast<uint32_t>(requestId));
    worker->SetSegments(1, &segment);
    worker->Init(m_hConnect.get(), &m_hFile, nullptr, &params);
    worker->SetLock(&m_Lock);
    m_Requests.push_back(std::move(worker));
    // Seeding the last-reported value with the bytes already present keeps them out of the first
    // speed sample.
    m_LastReported[requestId] = segment.finished;
    m_Slots[requestId] = slot;
    m_Reported[requestId] = 0;
  }
  // The record is written outside m_StateLock in this order: header, the new slot, the other free
  // slots, then the length word.
  if (int32_t r = WriteRecordHeader(); r < 0) return r;
  WriteSlot(slot, segment);
  WriteFreeSlots();
  WriteRecordLength();
  // The task total grows by the bytes the merged range already holds on disk.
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

// The worker is moved out under the lock and stopped only after the lock is released. Its range
// stays in m_Segments, and once its slot mapping is dropped, WriteFreeSlots writes that range.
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
    // The task is marked running as soon as any one request starts.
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
    // The task counts as stopped only when every request is stopped or finished; otherwise it
    // stays running.
    state = allQuiet ? kTaskStopped : kTaskRunning;
    m_dwState = state;
  }
  Notify(m_nTaskID, requestId, kNotifyState, kTaskStopped, 0);
  Notify(m_nTaskID, -1, kNotifyState, static_cast<int32_t>(state), 0);
  return 0;
}

// Start results are ignored. The notifications go out after the lock is released, so the owner's
// callback never runs under m_StateLock.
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
      // A stop is reported only for requests not already reported complete, so a finished request
      // gets no stop after its completion.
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
  // Unsigned subtraction stays correct when the tick counter wraps. The floor of 1 ms avoids a
  // division by zero.
  uint32_t elapsed = now - m_dwLastTick;
  if (elapsed == 0) elapsed = 1;
  m_dwLastTick = now;
  {
    std::lock_guard<platform::CriticalSection> guard(m_StateLock);
    for (auto& worker : m_Requests) {
      int32_t id = static_cast<int32_t>(worker->GetThreadID());
      uint32_t done = worker->GetDownloadedSize();
      total += done;
      // A request reported complete is skipped from then on, but its bytes still count toward the
      // task total.
      if (m_Reported[id] != 0) continue;
      uint32_t last = m_LastReported[id];
      // Speed is bytes times 1000 divided by milliseconds. Example: 64000 new bytes over 500 ms
      // gives 128000 bytes per second, capped to fit the int32 notification value.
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
  // With no request still active, the task is completed once the total covers the file size;
  // otherwise it is stopped. With no requests at all, this reports stopped on every call.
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
