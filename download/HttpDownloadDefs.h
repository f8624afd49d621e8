// Types, result codes, states and messages shared by the download engine's
// facade, tasks and workers.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Result codes. Every failure is a 32-bit value with the high bit set; the size
// query alone fails with -1.
// ---------------------------------------------------------------------------
constexpr int32_t HttpCode(uint32_t value) { return static_cast<int32_t>(value); }

constexpr int32_t kHttpOk = 0;
constexpr int32_t kHttpErrNotInitialized = HttpCode(0x80000000);   // facade not initialised
constexpr int32_t kHttpErrNoRunningLimit = HttpCode(0x80000001);   // maxRunningTasks is 0
constexpr int32_t kHttpErrNoThreadLimit = HttpCode(0x80000002);    // maxThreadsPerTask is 0
constexpr int32_t kHttpErrNoUrl = HttpCode(0x80000003);            // URL null or empty
constexpr int32_t kHttpErrNoTarget = HttpCode(0x80000004);         // target path null or empty
constexpr int32_t kHttpErrNoHost = HttpCode(0x80000005);           // no host; also an HTTP time-out
constexpr int32_t kHttpErrNoObject = HttpCode(0x80000006);         // no object; also "file not found"
constexpr int32_t kHttpErrNoThreadCount = HttpCode(0x80000007);    // thread count 0
constexpr int32_t kHttpErrNoSuchTask = HttpCode(0x80000008);       // no task (or request) with that id
constexpr int32_t kHttpErrTaskRunning = HttpCode(0x80000009);      // SetThreadCnt on a running task
// A text (URL part, path, user name, password, log path) is longer than the
// fixed field that has to hold it; nothing has been created.
constexpr int32_t kHttpErrTextTooLong = HttpCode(0x8000000A);
constexpr int32_t kHttpErrNoSession = HttpCode(0x80000050);        // no HTTP session (root handle)
constexpr int32_t kHttpErrConnect = HttpCode(0x80000052);
constexpr int32_t kHttpErrDisconnect = HttpCode(0x80000053);
constexpr int32_t kHttpErrOpenRequest = HttpCode(0x80000054);      // request or socket failure
constexpr int32_t kHttpErrCloseRequest = HttpCode(0x80000055);
constexpr int32_t kHttpErrSendRequest = HttpCode(0x80000056);      // connect or send failed
constexpr int32_t kHttpErrZeroFileSize = HttpCode(0x80000057);     // file size 0 when creating workers
constexpr int32_t kHttpErrDiskSpace = HttpCode(0x80000058);        // not enough free disk space
constexpr int32_t kHttpErrCreateFile = HttpCode(0x80000059);       // temporary file cannot be created
constexpr int32_t kHttpErrOpenTargetFile = HttpCode(0x8000005A);
constexpr int32_t kHttpErrCloseFile = HttpCode(0x8000005B);
// The finished file could not be put in place (cutting the record off, or
// the move to the target, failed); the temporary file keeps its record.
constexpr int32_t kHttpErrCompleteFile = HttpCode(0x8000005C);
// A write into the temporary file failed for another reason than a full disk
// (a full disk is kHttpErrDiskSpace).
constexpr int32_t kHttpErrWriteFile = HttpCode(0x8000005D);
constexpr int32_t kHttpErrAlreadyComplete = HttpCode(0x8000005E);  // the target is complete already
// The resource kept changing on the server while it was downloaded.
constexpr int32_t kHttpErrResourceChanged = HttpCode(0x8000005F);
constexpr int32_t kHttpErrStartThread = HttpCode(0x80000100);      // a worker thread cannot start
constexpr int32_t kHttpErrWaiting = HttpCode(0x80000101);          // running limit reached: queued
constexpr int32_t kHttpErrNullOutput = HttpCode(0x80000102);       // a required output pointer is null
constexpr int32_t kHttpErrNoWorkers = HttpCode(0x80000103);        // no workers / no task thread
constexpr int32_t kHttpErrRecordSeek = HttpCode(0x80000104);       // positioning in the record failed
constexpr int32_t kHttpErrRequestIdInUse = HttpCode(0x80000200);
constexpr int32_t kHttpErrNoSuchRequest = HttpCode(0x80000201);
constexpr int32_t kHttpErrRequestRange = HttpCode(0x80000203);
constexpr int32_t kHttpErrStreamThreadCount = HttpCode(0x80000204);
constexpr int32_t kHttpSizeQueryFailed = -1;                       // status not 200, no Content-Length

// ---------------------------------------------------------------------------
// Task states and notifications.
// ---------------------------------------------------------------------------
constexpr uint32_t kTaskIdle = 0;
constexpr uint32_t kTaskWaiting = 1;
constexpr uint32_t kTaskRunning = 2;
constexpr uint32_t kTaskStopped = 3;
constexpr uint32_t kTaskCompleted = 4;

constexpr int32_t kNotifyState = 0;     // value = new state
constexpr int32_t kNotifyProgress = 1;  // value = bytes done, extra = bytes per second
constexpr int32_t kNotifyError = 2;     // value = a negative result code

// callback(taskId, threadIndex, kind, value, extra, user). threadIndex is -1
// for task events and the request id for stream-request events.
using HttpNotifyProc = int32_t (*)(int32_t taskId, int32_t threadIndex, int32_t kind, int32_t value,
                                   int32_t extra, void* user);

// Messages of a task's thread (posted with wParam -1).
constexpr uint32_t PROC_MSG_START = 0x464;    // lParam 0
constexpr uint32_t PROC_MSG_STOP = 0x465;     // lParam 0 = stop, 1 = completed
constexpr uint32_t PROC_MSG_RESTART = 0x466;  // lParam 0

// ---------------------------------------------------------------------------
// The task description and the range record. Both are stored byte for byte
// in the resume record; integers are 32-bit little-endian, texts are
// NUL-terminated and zero-filled to their field width.
// ---------------------------------------------------------------------------
constexpr size_t kHostSize = 1024;
constexpr size_t kObjectSize = 1024;
constexpr size_t kPathSize = 260;
constexpr size_t kUserSize = 128;
constexpr size_t kPortTextSize = 128;

struct HttpTaskInfo {
  char host[kHostSize];        // server host name, without scheme, port or path
  char object[kObjectSize];    // path and query, beginning with "/"
  char target[kPathSize];      // full path of the final local file
  uint32_t port;               // server port; 0 means 80
  char user[kUserSize];        // empty = none
  char password[kUserSize];    // empty = none; never stored in the record
  uint32_t threadCount;
  uint32_t singleConnection;   // 1 = one HTTP-client worker
  uint32_t logEnabled;
  char logPath[kPathSize];
};
static_assert(sizeof(HttpTaskInfo) == 2840);
static_assert(offsetof(HttpTaskInfo, target) == 2048);
static_assert(offsetof(HttpTaskInfo, port) == 2308);
static_assert(offsetof(HttpTaskInfo, user) == 2312);
static_assert(offsetof(HttpTaskInfo, password) == 2440);
static_assert(offsetof(HttpTaskInfo, threadCount) == 2568);
static_assert(offsetof(HttpTaskInfo, singleConnection) == 2572);
static_assert(offsetof(HttpTaskInfo, logEnabled) == 2576);
static_assert(offsetof(HttpTaskInfo, logPath) == 2580);

struct DownloadSegment {
  uint32_t start;     // byte offset in the resource
  uint32_t length;    // bytes
  uint32_t finished;  // bytes of this segment already written, counted from start
};
static_assert(sizeof(DownloadSegment) == 12);

// What a task hands each worker (by copy).
struct HttpThreadParams {
  char host[kHostSize];
  char object[kObjectSize];
  uint32_t downloaded;      // bytes present when the worker was made + bytes it wrote since
  uint32_t segmentIndex;    // the segment being fetched
  uint32_t recordOffset;    // file offset of this worker's list in the resume record
  uint32_t port;            // server port of the task; 0 means 80
};
