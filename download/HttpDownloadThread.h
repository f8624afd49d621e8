// Download workers: CHttpDownloadThread fetches its list of ranges with
// hand-built range requests over plain TCP connections; the single-connection
// CHttpDownloadThreadSingle fetches the whole resource with one HTTP-client
// request. Both write straight into the task's temporary file at the ranges'
// own offsets and rewrite their list in the resume record after every block.
//
// Stopping is cooperative: Stop sets the stop flag, wakes a blocked receive
// (socket shutdown, or an abort of the HTTP request) and waits for the thread
// to end; the thread closes its own connection. Nothing is ever ended while
// it holds the task lock or the log lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "HttpDownloadDefs.h"
#include "HttpDownloadUtil.h"
#include "HttpLogFile.h"
#include "platform/file.h"
#include "platform/http.h"
#include "platform/socket.h"
#include "platform/thread.h"

// The handle a task gives a worker's Init: its HTTP connection (kept, not
// used by the range workers) or, for the single-connection worker, the
// facade's HTTP session.
using InternetHandle = void*;

// What the task learnt of the resource from its size query. Every answer a
// worker writes must describe the same resource: its size (the total of a
// 206's Content-Range, or the length of a 200) and, when both sides carry
// them, its validators.
struct ExpectedResource {
  uint32_t size = 0;
  std::string etag;          // empty: the server sent none
  std::string lastModified;  // the Last-Modified text; empty: none
};

class CHttpDownloadThread {
 public:
  // A receive takes up to this much, written with one positioned write.
  static constexpr uint32_t kBlockSize = 64 * 1024;
  // The worker's list in the resume record is rewritten after this many bytes
  // or this much time since the last rewrite, whenever a segment finishes,
  // and when the worker's thread ends; the data always reaches the file
  // before the record that counts it.
  static constexpr uint32_t kRecordEveryBytes = 4u << 20;
  static constexpr uint32_t kRecordEveryMs = 1000;
  // How long a segment's response header may take to arrive, over as many
  // receives as it needs.
  static constexpr uint32_t kHeaderTimeoutMs = 15000;
  // The longest response header accepted.
  static constexpr size_t kMaxHeaderSize = 16384;

  CHttpDownloadThread();
  virtual ~CHttpDownloadThread();
  CHttpDownloadThread(const CHttpDownloadThread&) = delete;
  CHttpDownloadThread& operator=(const CHttpDownloadThread&) = delete;

  virtual void SetThreadID(uint32_t id);
  virtual uint32_t GetThreadID();
  virtual int32_t Init(InternetHandle handle, platform::File* file, CHttpLogFile* log,
                       const HttpThreadParams* params);
  virtual void GetParams(HttpThreadParams* out);
  virtual void SetSegments(uint32_t count, const DownloadSegment* segments);
  virtual uint32_t GetSegmentCount();
  virtual void GetSegments(DownloadSegment* out);
  virtual void SetLock(platform::CriticalSection* lock);
  virtual uint32_t GetDownloadedSize();
  virtual int32_t Start();
  virtual int32_t Stop();
  virtual int32_t IsStopped();
  virtual int32_t IsFinished();
  virtual int32_t DownloadingFunc();
  virtual uint32_t WriteData(const char* bytes, uint32_t n);
  virtual int32_t UpdateRecord();

  void SetExpected(const ExpectedResource& expected) { m_Expected = expected; }
  // Set when an answer showed that the resource is no longer the one the
  // plan was made for (another size or validator): the task starts over.
  bool ResourceChanged() const { return m_bResourceChanged; }
  // The error number of a write into the temporary file that failed (the
  // attempt then ended); 0 when none failed.
  uint32_t GetWriteError() const { return m_dwWriteError; }

 protected:
  int32_t OpenNetFile();
  int32_t CloseNetFile();
  int32_t CheckAndTrimHeader(char* buffer, uint32_t size);
  int32_t ReceiveData(char* buffer, uint32_t size);
  // Checks the header of an answer against the request and the expected
  // resource; false (logged) when its body must not be written.
  bool CheckAnswer(std::string_view header, int status, uint32_t from);
  // The data bytes of raw body bytes: decoded when the answer is chunked.
  // False on a framing error.
  bool BodyBytes(const char* raw, uint32_t n, std::string* data);
  // Notes that the resource changed and logs why.
  void NoteResourceChanged(const char* what);

  // Writes one received block of the current segment, counts it and rewrites
  // the record, all under one hold of the task lock. False when the block was
  // not written whole: the bytes after it would land at the wrong offset, so
  // the attempt must end and the segment be asked for again from there.
  bool StoreBlock(const char* bytes, uint32_t n);
  // Rewrites this worker's list at its record offset; false when the write failed.
  bool WriteRecordList();
  // Rewrites the list when bytes are counted that it does not show yet.
  void FlushRecord();
  platform::CriticalSection& Lock() { return m_pLock ? *m_pLock : m_OwnLock; }
  // Skips segments that need nothing more; true when none is left.
  bool SkipFinishedSegments();
  // What Stop does to wake the thread: shut the socket down.
  virtual void WakeThread();

  uint32_t m_dwThreadID = 0;
  InternetHandle m_hInternet = nullptr;
  platform::File* m_pFile = nullptr;
  uint32_t m_dwSegmentCount = 0;
  HttpThreadParams m_Params{};
  std::vector<DownloadSegment> m_Segments;  // guarded by the task lock while the thread runs
  CHttpLogFile* m_pLog = nullptr;
  platform::CriticalSection* m_pLock = nullptr;
  std::unique_ptr<platform::Thread> m_hThread;
  std::atomic<uint32_t> m_bFinished{0};
  std::atomic<uint32_t> m_bStop{0};
  std::atomic<uint32_t> m_dwDownloaded{0};
  ExpectedResource m_Expected;
  std::atomic<bool> m_bResourceChanged{false};
  std::atomic<uint32_t> m_dwWriteError{0};
  // Body bytes received with the header and not yet handled, and the
  // decoder of a chunked answer (null for a plain one).
  std::string m_Pending;
  std::unique_ptr<httpdl::ChunkedDecoder> m_pChunked;
  // Bytes written since the list in the record was last rewritten, and when.
  uint64_t m_qwUnrecorded = 0;
  uint64_t m_qwRecordTick = 0;

  // The connection; the mutex guards opening and closing it against Stop's
  // shutdown from another thread.
  std::mutex m_NetLock;
  platform::net::Socket m_Socket;

 private:
  platform::CriticalSection m_OwnLock;   // used when the task gave no lock
  std::vector<uint8_t> m_RecordBuffer;   // count and segments, as written to the record
};

class CHttpDownloadThreadSingle : public CHttpDownloadThread {
 public:
  CHttpDownloadThreadSingle() = default;
  ~CHttpDownloadThreadSingle() override;

  int32_t Init(InternetHandle handle, platform::File* file, CHttpLogFile* log,
               const HttpThreadParams* params) override;
  int32_t Start() override;
  int32_t Stop() override;
  int32_t DownloadingFunc() override;

 protected:
  void WakeThread() override;

 private:
  // Checks the answer's length and validators against the expected resource.
  bool SameResource(platform::http::Request& request);

  platform::http::Session* m_pSession = nullptr;
  // The request of the running thread; guarded by m_NetLock.
  platform::http::Request* m_pRequest = nullptr;
};
