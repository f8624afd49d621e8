/*
 * Runs the workers of one download, each on its own thread. CHttpDownloadThread opens a raw socket
 * per segment, sends one ranged GET, strips and checks the answer's header, then writes the body
 * at the segment's offset in the shared temporary file. It also rewrites its segment list into the
 * resume record at recordOffset, always under the lock that Lock() returns.
 * CHttpDownloadThreadSingle fetches the whole resource from byte 0 through the platform HTTP
 * session into segment 0 instead. Init, SetSegments and SetLock must come before Start; Stop sets
 * the stop flag and unblocks a waiting receive through WakeThread, then joins the thread.
 */
#include "HttpDownloadThread.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HttpDownloadUtil.h"
#include "ResumeRecord.h"
#include "platform/error.h"

// Prefixes every line with the worker's ID and writes nothing when Init got no log; __VA_OPT__
// lets calls without arguments compile.
#define WLOG(format, ...)                                                          \
  do {                                                                             \
    if (m_pLog) m_pLog->Write("Thread ID %d: " format, m_dwThreadID __VA_OPT__(,) __VA_ARGS__); \
  } while (0)

namespace {

// Receives wait in slices this long so that a stop is seen even when the
// wake-up of a blocked receive came too early to reach it.
constexpr uint32_t kReceiveSliceMs = 1000;

}  // namespace

// ---------------------------------------------------------------------------
// CHttpDownloadThread
// ---------------------------------------------------------------------------

CHttpDownloadThread::CHttpDownloadThread() = default;

// Stop joins a running thread first; CloseNetFile then releases a socket even when there was no
// thread to stop.
CHttpDownloadThread::~CHttpDownloadThread() {
  Stop();
  CloseNetFile();
}

void CHttpDownloadThread::SetThreadID(uint32_t id) { m_dwThreadID = id; }

uint32_t CHttpDownloadThread::GetThreadID() { return m_dwThreadID; }

// A null params pointer resets the worker to default parameters; the downloaded counter starts
// from params.downloaded, so progress from earlier runs is kept. Always returns 0.
int32_t CHttpDownloadThread::Init(InternetHandle handle, platform::File* file, CHttpLogFile* log,
                                  const HttpThreadParams* params) {
  m_hInternet = handle;
  m_pFile = file;
  m_pLog = log;
  if (params)
    m_Params = *params;
  else
    m_Params = HttpThreadParams{};
  m_dwDownloaded = m_Params.downloaded;
  return 0;
}

// Copied under the lock so that segmentIndex and the rest are consistent; downloaded is replaced
// by the live counter, not the value from Init.
void CHttpDownloadThread::GetParams(HttpThreadParams* out) {
  if (!out) return;
  std::lock_guard<platform::CriticalSection> guard(Lock());
  *out = m_Params;
  out->downloaded = m_dwDownloaded;
}

// An empty or null list is ignored and keeps the previous plan; the count is kept apart so that
// GetSegmentCount reads it without the lock.
void CHttpDownloadThread::SetSegments(uint32_t count, const DownloadSegment* segments) {
  if (count == 0 || !segments) return;
  std::lock_guard<platform::CriticalSection> guard(Lock());
  m_Segments.assign(segments, segments + count);
  m_dwSegmentCount = count;
}

uint32_t CHttpDownloadThread::GetSegmentCount() { return m_dwSegmentCount; }

// The caller's buffer must hold GetSegmentCount entries; nothing is copied while no plan has been
// set.
void CHttpDownloadThread::GetSegments(DownloadSegment* out) {
  if (!out || m_dwSegmentCount == 0) return;
  std::lock_guard<platform::CriticalSection> guard(Lock());
  std::copy(m_Segments.begin(), m_Segments.end(), out);
}

// A null lock is ignored, so the lock set earlier stays in use.
void CHttpDownloadThread::SetLock(platform::CriticalSection* lock) {
  if (lock) m_pLock = lock;
}

uint32_t CHttpDownloadThread::GetDownloadedSize() { return m_dwDownloaded; }

// Stopping first means a worker never has two threads on the same segments; when the thread fails
// to start, m_hThread stays empty and IsStopped reports 1.
int32_t CHttpDownloadThread::Start() {
  Stop();
  m_bStop = 0;
  // A new attempt: what ended the last one is forgotten.
  m_dwWriteError = 0;
  m_bResourceChanged = false;
  auto thread = std::make_unique<platform::Thread>();
  if (!thread->Start([this] { return static_cast<uint32_t>(DownloadingFunc()); })) {
    WLOG("ERROR --> Start(): Try to start download thread failed! Error code: %d", platform::GetLastError());
    return kHttpErrStartThread;
  }
  m_hThread = std::move(thread);
  WLOG("DONE --> Start(): Download thread is started!");
  return 0;
}

// The flag is set before the wake-up so that a receive returning early finds it set; the join
// waits without limit, and nothing happens when no thread exists.
int32_t CHttpDownloadThread::Stop() {
  if (m_hThread) {
    m_bStop = 1;
    WakeThread();
    m_hThread->Wait(platform::kInfinite);
    m_hThread.reset();
    CloseNetFile();
    WLOG("DONE --> Stop(): Download thread is stopped!");
  }
  return 0;
}

// Takes m_NetLock so the socket is never shut down while the worker creates or closes it.
void CHttpDownloadThread::WakeThread() {
  std::lock_guard<std::mutex> guard(m_NetLock);
  if (m_Socket.IsOpen()) m_Socket.Shutdown();
}

// Reflects only whether a thread object is held, not whether its function has returned.
int32_t CHttpDownloadThread::IsStopped() { return m_hThread ? 0 : 1; }

int32_t CHttpDownloadThread::IsFinished() { return m_bFinished ? 1 : 0; }

// Example: lengths 0, 100 and 50 with 0, 100 and 10 finished and index 0 end with index 2 and
// false; true means every segment is full.
bool CHttpDownloadThread::SkipFinishedSegments() {
  std::lock_guard<platform::CriticalSection> guard(Lock());
  while (m_Params.segmentIndex < m_Segments.size() &&
         m_Segments[m_Params.segmentIndex].finished >= m_Segments[m_Params.segmentIndex].length)
    ++m_Params.segmentIndex;
  return m_Params.segmentIndex >= m_Segments.size();
}

// Returns a negative code only when the first connection fails; any later failure just leaves the
// loop with m_bFinished still 0, so the worker counts as unfinished.
int32_t CHttpDownloadThread::DownloadingFunc() {
  std::vector<char> block(kBlockSize);
  char* const buffer = block.data();
  std::string data;
  // Segments with nothing left (zero-length ones from a re-plan included)
  // count as finished without a request.
  if (SkipFinishedSegments()) {
    WLOG("DONE --> DownloadingFunc(): All segments have finished!");
    m_bFinished = 1;
    return 0;
  }
  int32_t result = OpenNetFile();
  if (result < 0) {
    CloseNetFile();
    return result;
  }
  bool expectHeader = true;  // every response begins with a header to strip
  while (!m_bFinished && !m_bStop) {
    const uint32_t index = m_Params.segmentIndex;
    int32_t n;
    if (expectHeader) {
      WLOG("DONE --> DownloadingFunc(): The first time for segment %d, call CheckAndTrimHeader()!", index);
      n = CheckAndTrimHeader(buffer, kBlockSize);
      if (n < 0) break;
      expectHeader = false;
      // Yields once after the header before the receive loop goes on.
      platform::Sleep(0);
    } else {
      n = ReceiveData(buffer, kBlockSize);
      if (n < 0) {
        if (!m_bStop)
          WLOG("ERROR --> DownloadingFunc(): Connection has been closed before segment %d finished! Error code: %d",
               index, platform::net::LastSocketError());
        break;
      }
    }
    // ReceiveData gives 0 after a slice with no data, so an idle connection still gets its counted
    // bytes recorded.
    if (n == 0) FlushRecord();  // nothing came for a while: the record catches up
    if (n > 0) {
      data.clear();
      // With chunked coding the framing is removed here; a malformed chunk ends this attempt.
      if (!BodyBytes(buffer, static_cast<uint32_t>(n), &data)) {
        WLOG("ERROR --> DownloadingFunc(): Received data content has a broken chunk! Segment %d", index);
        break;
      }
      // A segment never takes more than it lacks; the extra byte of the
      // range and anything after it are dropped.
      const DownloadSegment& current = m_Segments[index];
      // Example: length 100, finished 90 and 16 decoded bytes give take 10.
      const size_t take = std::min<size_t>(data.size(), current.length - current.finished);
      if (take > 0 && !StoreBlock(data.data(), static_cast<uint32_t>(take))) {
        WLOG("ERROR --> DownloadingFunc(): Write data to target file failed! Error code: %d", m_dwWriteError.load());
        break;
      }
    }

    // Checked after every block, an empty one included, so a segment filled by the header's
    // trailing bytes also moves on.
    const DownloadSegment& s = m_Segments[index];
    if (s.finished >= s.length) {
      WLOG("DONE --> DownloadingFunc(): Current segment %d has finished, open net file with the next segment!",
           index);
      {
        std::lock_guard<platform::CriticalSection> guard(Lock());
        ++m_Params.segmentIndex;
      }
      // Each request covers one range, so the next segment needs its own connection and its own
      // header.
      if (SkipFinishedSegments()) {
        WLOG("DONE --> DownloadingFunc(): All segments have finished!");
        CloseNetFile();
        m_bFinished = 1;
      } else {
        CloseNetFile();
        if (OpenNetFile() < 0) break;
        expectHeader = true;
      }
    } else if (m_pChunked && m_pChunked->Done()) {
      WLOG("ERROR --> DownloadingFunc(): Connection has been closed before segment %d finished! Error code: %d",
           index, 0);
      break;
    }
  }
  // Reached after a break or a stop as well, so the record counts every byte written before the
  // thread ends.
  CloseNetFile();
  FlushRecord();
  return 0;
}

// A plain body is passed on as received; Feed returns false on a broken chunk.
bool CHttpDownloadThread::BodyBytes(const char* raw, uint32_t n, std::string* data) {
  if (!m_pChunked) {
    data->assign(raw, n);
    return true;
  }
  return m_pChunked->Feed(raw, n, data);
}

// Writes at start + finished of the current segment and returns the bytes written, which can be
// fewer than n; 0 when there is no file or no current segment.
uint32_t CHttpDownloadThread::WriteData(const char* bytes, uint32_t n) {
  std::lock_guard<platform::CriticalSection> guard(Lock());
  if (!m_pFile || m_Params.segmentIndex >= m_Segments.size()) return 0;
  const DownloadSegment& s = m_Segments[m_Params.segmentIndex];
  uint32_t done = 0;
  if (!m_pFile->WriteAt(static_cast<uint64_t>(s.start) + s.finished, bytes, n, &done)) return done;
  return done;
}

// Always returns 0 whatever the write did.
int32_t CHttpDownloadThread::UpdateRecord() {
  std::lock_guard<platform::CriticalSection> guard(Lock());
  WriteRecordList();
  return 0;
}

// Layout: a 4-byte count, then count entries of resume::kListEntrySize bytes, written at
// recordOffset; 3 segments take 4 + 3 * kListEntrySize bytes. Returns true when there is no file.
bool CHttpDownloadThread::WriteRecordList() {
  std::lock_guard<platform::CriticalSection> guard(Lock());
  if (!m_pFile) return true;
  const uint32_t count = static_cast<uint32_t>(m_Segments.size());
  m_RecordBuffer.resize(4 + static_cast<size_t>(count) * resume::kListEntrySize);
  resume::PutU32(m_RecordBuffer.data(), count);
  resume::EncodeSegments(m_Segments.data(), count, m_RecordBuffer.data() + 4);
  uint32_t done = 0;
  const bool ok = m_pFile->WriteAt(m_Params.recordOffset, m_RecordBuffer.data(),
                                   static_cast<uint32_t>(m_RecordBuffer.size()), &done) &&
                  done == m_RecordBuffer.size();
  // Only a whole write clears the unrecorded count, so a failed one is tried again; the tick moves
  // either way, so a timed retry waits a full interval.
  if (ok) m_qwUnrecorded = 0;
  m_qwRecordTick = platform::GetTickCount64();
  return ok;
}

bool CHttpDownloadThread::StoreBlock(const char* bytes, uint32_t n) {
  // The data goes into the file before the record that counts it, so a
  // record never claims bytes the file does not hold.
  std::lock_guard<platform::CriticalSection> guard(Lock());
  uint32_t written = WriteData(bytes, n);
  if (written != n) {
    // GetLastError may be 0, so kWriteFault is used so that a short write always leaves a nonzero
    // error.
    m_dwWriteError = platform::GetLastError() ? platform::GetLastError() : platform::err::kWriteFault;
    // What was written whole still counts.
  }
  DownloadSegment& segment = m_Segments[m_Params.segmentIndex];
  segment.finished += written;
  m_dwDownloaded += written;
  m_qwUnrecorded += written;
  // The record is rewritten now and then, and always when a segment is full
  // or a write failed, so that it never lags far behind the data.
  const uint64_t now = platform::GetTickCount64();
  // Rewritten when a segment fills, a write fell short, kRecordEveryBytes have piled up or
  // kRecordEveryMs have passed since the last rewrite.
  if (segment.finished >= segment.length || written != n || m_qwUnrecorded >= kRecordEveryBytes ||
      now - m_qwRecordTick >= kRecordEveryMs) {
    // Only the first error is kept; a failed record rewrite after a good data write still ends the
    // attempt.
    if (!WriteRecordList() && m_dwWriteError == 0)
      m_dwWriteError = platform::GetLastError() ? platform::GetLastError() : platform::err::kWriteFault;
  }
  // False on a short write or on any error since Start, which makes the loop stop.
  return written == n && m_dwWriteError == 0;
}

// Rewrites only when bytes were written since the last good record.
void CHttpDownloadThread::FlushRecord() {
  std::lock_guard<platform::CriticalSection> guard(Lock());
  if (m_qwUnrecorded > 0) WriteRecordList();
}

// Returns the bytes sent, positive, or kHttpErrOpenRequest. The stop flag is read under m_NetLock
// before the socket exists: a Stop whose flag came later wakes afterwards and shuts down this
// socket, and one whose flag came earlier is seen here.
int32_t CHttpDownloadThread::OpenNetFile() {
  WLOG("DONE --> OpenNetFile(): Enter");
  CloseNetFile();
  {
    std::lock_guard<std::mutex> guard(m_NetLock);
    if (m_bStop) return kHttpErrOpenRequest;
    if (!m_Socket.Create()) {
      int error = platform::net::LastSocketError();
      WLOG("ERROR --> OpenNetFile(): Create socket failed! Error code: %d", error);
      return kHttpErrOpenRequest;
    }
  }
  // A host that does not resolve ends the attempt like a refused connection.
  uint32_t address = 0;
  // Port 0 means the HTTP default, 80.
  const uint16_t port = static_cast<uint16_t>(m_Params.port ? m_Params.port : 80);
  if (!platform::net::ResolveIPv4(m_Params.host, &address) || !m_Socket.Connect(address, port) || m_bStop) {
    WLOG("ERROR --> OpenNetFile(): Try to connect server failed! Error Code = %d", platform::net::LastSocketError());
    return kHttpErrOpenRequest;
  }
  const DownloadSegment s = m_Segments[m_Params.segmentIndex];
  // Example: start 1000, length 500, finished 100 ask for 1100 to 1500; the loop drops whatever
  // passes the segment's end.
  const uint32_t from = s.start + s.finished;
  const uint32_t to = s.start + s.length;
  const std::string request = httpdl::BuildRangeRequest(m_Params.host, m_Params.object, from, to);
  WLOG("DONE --> OpenNetFile(): Try to open net file with data range: %s", httpdl::RangeLine(from, to).c_str());
  int sent = m_Socket.Send(request.data(), static_cast<int>(request.size()));
  if (sent != static_cast<int>(request.size())) {
    WLOG("ERROR --> OpenNetFile(): Try to send request to server failed! Error code: %d",
         platform::net::LastSocketError());
    return kHttpErrOpenRequest;
  }
  WLOG("DONE --> OpenNetFile(): Open net file successfully!");
  return sent;
}

// The close happens under m_NetLock to match WakeThread; the log is written after the lock is
// released.
int32_t CHttpDownloadThread::CloseNetFile() {
  bool closed = false;
  {
    std::lock_guard<std::mutex> guard(m_NetLock);
    if (m_Socket.IsOpen()) {
      m_Socket.Close();
      closed = true;
    }
  }
  if (closed) WLOG("DONE --> CloseNetFile(): Net file has been closed, set m_Socket = NULL.");
  return 0;
}

// Returns -1 on a stop, a failed receive or a time-out with nothing received, kHttpErrOpenRequest
// for an unusable answer, otherwise the body bytes copied into buffer, which may be 0. The decoder
// and the leftover bytes are reset for each new answer.
int32_t CHttpDownloadThread::CheckAndTrimHeader(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return -1;
  WLOG("DONE --> CheckAndTrimHeader(): Enter!");
  const DownloadSegment s = m_Segments[m_Params.segmentIndex];
  const uint32_t from = s.start + s.finished;
  m_Pending.clear();
  m_pChunked.reset();

  // A failure is only logged; the receives below wait with their own time-outs.
  if (!m_Socket.SetNonBlocking(true))
    WLOG("DONE --> CheckAndTrimHeader(): Call ioctlsocket() to set non-bocking failed! Error Code: %d",
         platform::net::LastSocketError());
  else
    WLOG("DONE --> CheckAndTrimHeader(): Call ioctlsocket() to set non-bocking successfully!");

  // The header may come in several pieces, and interim answers (100, 103)
  // may come before it; the real one must be complete within the time-out
  // and the size limit.
  std::string head;
  std::vector<char> scratch(size);
  const uint64_t deadline = platform::GetTickCount64() + kHeaderTimeoutMs;
  for (;;) {
    size_t headerLength = httpdl::FindHeaderEnd(head);
    if (headerLength != std::string::npos) {
      const std::string_view header(head.data(), headerLength);
      int status = 0;
      // Interim answers carry no body, so they are dropped from head and the search runs again on
      // what follows.
      if (httpdl::ParseStatus(header, &status) && httpdl::IsInterimStatus(status)) {
        head.erase(0, headerLength);  // no body: the real answer follows
        continue;
      }
      if (!httpdl::ParseStatus(header, &status) || status >= 300) {
        WLOG("ERROR --> CheckAndTrimHeader(): Check status from server failed! Server Status = %d", status);
        return kHttpErrOpenRequest;
      }
      if (!CheckAnswer(header, status, from)) return kHttpErrOpenRequest;
      // Bytes after the header belong to the body and are kept in m_Pending for the caller.
      m_Pending.assign(head, headerLength, std::string::npos);
      break;
    }
    // The size limit is checked before each receive, so a header that never ends cannot grow head
    // without bound.
    if (head.size() >= kMaxHeaderSize) {
      WLOG("ERROR --> CheckAndTrimHeader(): Received data content has an uncompleted header!");
      return kHttpErrOpenRequest;
    }
    int n = -1;
    bool timedOut = false;
    // Waits in slices of at most kReceiveSliceMs until the deadline: 2500 ms left give waits of
    // 1000, 1000 and 500; only time-out errors keep waiting.
    for (;;) {
      if (m_bStop) break;
      uint64_t now = platform::GetTickCount64();
      if (now >= deadline) {
        timedOut = true;
        break;
      }
      uint32_t wait = static_cast<uint32_t>(std::min<uint64_t>(deadline - now, kReceiveSliceMs));
      n = m_Socket.ReceiveWithTimeout(scratch.data(), static_cast<int>(size), wait);
      if (n < 0 && platform::net::LastSocketError() == platform::net::wsa::kTimedOut) continue;
      break;
    }
    // A time-out in the middle of a header is a bad answer; a time-out before any byte falls
    // through to the -1 below.
    if (timedOut && !head.empty()) {
      WLOG("ERROR --> CheckAndTrimHeader(): Received data content has an uncompleted header!");
      return kHttpErrOpenRequest;
    }
    if (n <= 0 || m_bStop) {
      WLOG("ERROR --> CheckAndTrimHeader(): Receive data from server failed! Error code: %d", n);
      WLOG("DONE --> CheckAndTrimHeader(): Exit!");
      return -1;
    }
    WLOG("DONE --> CheckAndTrimHeader(): Receive data from server successfully! Data length = %d", n);
    head.append(scratch.data(), static_cast<size_t>(n));
  }

  // The body bytes that came with the header are handed out like received
  // ones: at most one block now, the rest by the next receives.
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(m_Pending.size(), size));
  std::memcpy(buffer, m_Pending.data(), count);
  m_Pending.erase(0, count);
  WLOG("DONE --> CheckAndTrimHeader(): Get the file content data!  Content length = %d", count);
  WLOG("DONE --> CheckAndTrimHeader(): Exit!");
  return static_cast<int32_t>(count);
}

// Marks the answer as belonging to another resource; Start clears the mark.
void CHttpDownloadThread::NoteResourceChanged(const char* what) {
  m_bResourceChanged = true;
  WLOG("ERROR --> CheckAndTrimHeader(): The net file has changed on the server! %s", what);
}

// Example: with from 1100, a 206 whose range starts at 1100 passes, a 200 is refused; with from 0
// a 200 passes.
bool CHttpDownloadThread::CheckAnswer(std::string_view header, int status, uint32_t from) {
  // Only bytes that start where the request asked may be written at the
  // segment's offset: a 206 must name that start, any other reply carries the
  // resource from byte 0.
  httpdl::ContentRange range;
  if (status == 206) {
    if (!httpdl::ParseContentRange(header, &range) || range.first != from) {
      WLOG("ERROR --> CheckAndTrimHeader(): Content range from server does not match the request! Start Pos = %d",
           from);
      return false;
    }
  } else if (from != 0) {
    WLOG("ERROR --> CheckAndTrimHeader(): Server ignored the data range! Server Status = %d, Start Pos = %d", status,
         from);
    return false;
  }

  // The answer must describe the resource the plan was made for: the same
  // size, and the same validators where the server sends them.
  std::string_view value;
  const bool chunked = httpdl::FindHeaderValue(header, "Transfer-Encoding", &value);
  if (chunked) {
    // Case-insensitive match of exactly "chunked"; any other coding, or a list of codings, is
    // refused.
    if (value.size() != 7 || !std::equal(value.begin(), value.end(), "chunked", [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      WLOG("ERROR --> CheckAndTrimHeader(): Unsupported transfer coding from server! %s",
           std::string(value).c_str());
      return false;
    }
  }
  // Sizes are compared only when the expected size is known, that is above 0.
  if (m_Expected.size > 0) {
    if (status == 206 && range.totalKnown && range.total != m_Expected.size) {
      NoteResourceChanged("Another total size in the content range.");
      return false;
    }
    uint64_t length = 0;
    if (status == 200 && !chunked && httpdl::FindHeaderValue(header, "Content-Length", &value)) {
      const std::string text(value);
      char* end = nullptr;
      length = std::strtoull(text.c_str(), &end, 10);
      // A Content-Length that is empty or not entirely digits is ignored rather than refused.
      if (end && *end == '\0' && !text.empty() && length != m_Expected.size) {
        NoteResourceChanged("Another content length.");
        return false;
      }
    }
  }
  // Validators are compared only when both the plan and the answer have them; an answer without
  // the header passes.
  if (!m_Expected.etag.empty() && httpdl::FindHeaderValue(header, "ETag", &value) && value != m_Expected.etag) {
    NoteResourceChanged("Another entity tag.");
    return false;
  }
  if (!m_Expected.lastModified.empty() && httpdl::FindHeaderValue(header, "Last-Modified", &value) &&
      value != m_Expected.lastModified) {
    NoteResourceChanged("Another modification time.");
    return false;
  }
  // The decoder exists only for an answer that passed every check, so m_pChunked tells ReceiveData
  // how to read.
  if (chunked) m_pChunked = std::make_unique<httpdl::ChunkedDecoder>();
  return true;
}

// Returns bytes received, 0 when nothing came within one slice or the segment is already full, or
// -1 when the server closed the connection or the receive failed.
int32_t CHttpDownloadThread::ReceiveData(char* buffer, uint32_t size) {
  const DownloadSegment& s = m_Segments[m_Params.segmentIndex];
  // A plain body is taken no further than the segment lacks; a chunked one
  // carries its framing too, so a whole block is read.
  const uint32_t rest = s.length - s.finished;
  // Example: 10 bytes left and a 64 KiB buffer read at most 10 bytes of a plain body.
  const int want = static_cast<int>(m_pChunked ? size : std::min(size, rest));
  if (want <= 0) return 0;
  // Body bytes that arrived with the header are handed out before the socket is read again.
  if (!m_Pending.empty()) {
    const size_t n = std::min<size_t>(m_Pending.size(), static_cast<size_t>(want));
    std::memcpy(buffer, m_Pending.data(), n);
    m_Pending.erase(0, n);
    return static_cast<int32_t>(n);
  }
  int n = m_Socket.Receive(buffer, want);
  if (n > 0) return n;
  // On the non-blocking socket an empty read reports would-block; the receive then waits one
  // slice, and a 0 from Receive means the server closed the connection.
  if (n < 0 && platform::net::LastSocketError() == platform::net::wsa::kWouldBlock) {
    n = m_Socket.ReceiveWithTimeout(buffer, want, kReceiveSliceMs);
    if (n > 0) return n;
    if (n < 0 && platform::net::LastSocketError() == platform::net::wsa::kTimedOut) return 0;  // nothing yet
  }
  return -1;  // closed by the server, or failed
}

// ---------------------------------------------------------------------------
// CHttpDownloadThreadSingle
// ---------------------------------------------------------------------------

CHttpDownloadThreadSingle::~CHttpDownloadThreadSingle() { Stop(); }

// The handle is taken as the HTTP session; the base receives null because this worker opens no
// socket of its own.
int32_t CHttpDownloadThreadSingle::Init(InternetHandle handle, platform::File* file, CHttpLogFile* log,
                                        const HttpThreadParams* params) {
  m_pSession = static_cast<platform::http::Session*>(handle);
  return CHttpDownloadThread::Init(nullptr, file, log, params);
}

int32_t CHttpDownloadThreadSingle::Start() { return CHttpDownloadThread::Start(); }

int32_t CHttpDownloadThreadSingle::Stop() { return CHttpDownloadThread::Stop(); }

// Applies the size and validator checks of CheckAnswer to the headers of the request's answer;
// headers that are missing or unreadable pass.
bool CHttpDownloadThreadSingle::SameResource(platform::http::Request& request) {
  std::string text;
  if (m_Expected.size > 0 && request.QueryContentLength(&text) && !text.empty()) {
    char* end = nullptr;
    const unsigned long long length = std::strtoull(text.c_str(), &end, 10);
    if (end && *end == '\0' && length != m_Expected.size) {
      NoteResourceChanged("Another content length.");
      return false;
    }
  }
  if (!m_Expected.etag.empty() && request.QueryHeader("ETag", &text) && text != m_Expected.etag) {
    NoteResourceChanged("Another entity tag.");
    return false;
  }
  if (!m_Expected.lastModified.empty() && request.QueryHeader("Last-Modified", &text) &&
      text != m_Expected.lastModified) {
    NoteResourceChanged("Another modification time.");
    return false;
  }
  return true;
}

// Aborting the published request unblocks a pending send or read; m_NetLock keeps it from being
// reset at the same moment.
void CHttpDownloadThreadSingle::WakeThread() {
  std::lock_guard<std::mutex> guard(m_NetLock);
  if (m_pRequest) m_pRequest->Abort();
}

// Always returns 0 and ends with the stop flag set; success shows only in m_bFinished.
int32_t CHttpDownloadThreadSingle::DownloadingFunc() {
  std::vector<char> block(kBlockSize);
  char* const buffer = block.data();
  std::unique_ptr<platform::http::Connection> connection;
  std::unique_ptr<platform::http::Request> request;
  // Publishing under m_NetLock means WakeThread only ever sees the current request or null.
  auto publish = [this](platform::http::Request* r) {
    std::lock_guard<std::mutex> guard(m_NetLock);
    m_pRequest = r;
  };

  // Every run fetches the resource from its first byte, so it writes from
  // offset 0 of its segment again.
  {
    std::lock_guard<platform::CriticalSection> guard(Lock());
    // The bytes counted by an earlier run are written again, so the counter goes back to the base
    // from Init and the record is rewritten to claim none of them.
    if (!m_Segments.empty()) m_Segments[0].finished = 0;
    m_Params.segmentIndex = 0;
    m_dwDownloaded = m_Params.downloaded;
    UpdateRecord();
  }

  if (!m_pSession || m_Segments.empty()) {
    WLOG("ERROR --> DownloadingFunc(): Internet Session is NULL!");
  } else {
    WLOG("DONE --> DownloadingFunc(): Try to call API InternetOpenUrl() to open net file......");
    // Opened in steps (connection, request, send) so that Stop can abort a
    // request that is still waiting for its reply.
    int tries = 0;
    bool opened = false;
    connection = platform::http::Connection::Open(*m_pSession, m_Params.host,
                                                  static_cast<uint16_t>(m_Params.port), "", "");
    // At most two attempts over one connection; a request that fails to open also counts as an
    // attempt.
    while (!opened && tries < 2 && !m_bStop) {
      ++tries;
      // The same reload flags as the size query: the bytes come from the
      // server, never from a cache the size query did not use.
      request = connection ? platform::http::Request::Open(*connection, "GET", m_Params.object,
                                                           platform::http::kFlagReload |
                                                               platform::http::kFlagNoCacheWrite)
                           : nullptr;
      if (!request) continue;
      publish(request.get());
      if (!m_bStop && request->Send()) {
        opened = true;
      } else {
        // Unpublished before it is destroyed, so WakeThread never aborts a freed request.
        publish(nullptr);
        request.reset();
      }
    }
    if (!opened) {
      WLOG("ERROR --> DownloadingFunc(): Call API InternetOpenUrl() failed! Error Code: %d", platform::GetLastError());
    } else {
      WLOG("DONE --> DownloadingFunc(): Call InternetOpenUrl() to open net file sucessfully! Try Times:%d", tries);
      // Only the resource itself may be written: a refused or redirected-to
      // error answer is not.
      std::string statusText;
      // A status that cannot be read counts as 0 and is refused like any status other than 200.
      long status = request->QueryStatusCode(&statusText) ? std::atol(statusText.c_str()) : 0;
      if (status != 200) {
        WLOG("ERROR --> DownloadingFunc(): Check status from server failed! Server Status = %ld", status);
      } else if (!SameResource(*request)) {
        // Logged; the task starts over with a new size query.
      } else {
        while (!m_bStop && !m_bFinished) {
          uint32_t read = 0;
          if (!request->Read(buffer, kBlockSize, &read)) {
            WLOG("ERROR --> DownloadingFunc(): Call API InternetReadFile() failed! Error Code: %d",
                 platform::GetLastError());
            break;
          }
          const DownloadSegment& s = m_Segments[0];
          // Example: length 1000, finished 990 and a read of 20 bytes mean the resource is longer
          // than planned.
          if (read > s.length - s.finished) {
            // More than the planned size: the bytes past it are not the
            // resource that was planned, and they would land on the record.
            NoteResourceChanged("The net file is longer than its size.");
            break;
          }
          if (read > 0) {
            if (StoreBlock(buffer, read)) continue;
            WLOG("ERROR --> DownloadingFunc(): Write data to target file failed! Error code: %d",
                 m_dwWriteError.load());
            break;
          }
          // A read of 0 bytes ends the body; short of the segment's length that is a failure.
          if (s.finished < s.length) {
            WLOG("ERROR --> DownloadingFunc(): Net file ended before all data arrived! Received: %d Bytes, "
                 "Expected: %d Bytes", s.finished, s.length);
            break;
          }
          WLOG("DONE --> DownloadingFunc(): Thead downloading is completed!");
          m_bFinished = 1;
        }
      }
    }
  }
  publish(nullptr);
  request.reset();
  connection.reset();
  FlushRecord();
  // IsStopped still reports 0 until Stop releases the thread object.
  m_bStop = 1;  // the worker has stopped itself; its thread stays recorded until Stop
  return 0;
}
