// The facade: running limit and waiting queue, task descriptions, refusals,
// already complete targets, and stream requests.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "HttpDownload.h"
#include "HttpDownloadThread.h"
#include "engine_support.h"
#include "platform/file.h"
#include "test_support.h"

namespace {

using dltest::EngineTest;
using dltest::Gen;
using kovtest::PatternBytes;
using kovtest::ReadNativeFile;

class Facade : public EngineTest {
 protected:
  // The most tasks running at once, from the state notes in their order.
  int MostRunningAtOnce() {
    int running = 0, most = 0;
    for (const dltest::Note& n : recorder_.Notes()) {
      if (n.index != -1 || n.kind != kNotifyState) continue;
      if (n.value == 2) most = std::max(most, ++running);
      if (n.value == 3 || n.value == 4) --running;
    }
    return most;
  }
};

// More tasks than may run: the rest wait and start, one by one, as running
// ones end (the task threads start them while the owner keeps working).
TEST_F(Facade, RunningLimitAndWaitingQueue) {
  // The first value is the running limit (SetConfig refuses a zero there with
  // kHttpErrNoRunningLimit) and the second is the per-task thread limit, so only two of the five
  // tasks may run at once.
  Configure(2, 2, 0);
  std::vector<int32_t> ids;
  for (uint32_t i = 0; i < 5; ++i) {
    // Each task gets its own seed (40 to 44), so a file holding another task's bytes would fail
    // the content check; the trickle option keeps every transfer slow enough for the tasks to
    // overlap.
    const std::string url = Fault(Gen(60000, 40 + i, "trickle=8192:20"));
    int32_t id = engine_->CreateTask(url.c_str(), Target("q" + std::to_string(i)).c_str(), 2, 0, 80, nullptr, nullptr);
    ASSERT_GT(id, 0);
    ids.push_back(id);
  }
  EXPECT_EQ(engine_->StartTask(ids[0]), 0);
  EXPECT_EQ(engine_->StartTask(ids[1]), 0);
  // Both slots must be taken before the other three are started, or those starts could run at once
  // instead of reaching the waiting queue.
  ASSERT_TRUE(recorder_.WaitForState(ids[1], kTaskRunning));
  ASSERT_TRUE(recorder_.WaitForState(ids[0], kTaskRunning));
  for (uint32_t i = 2; i < 5; ++i) {
    int32_t r = engine_->StartTask(ids[i]);
    // A running task may have ended meanwhile and made room.
    if (r == kHttpErrWaiting) EXPECT_TRUE(recorder_.WaitForState(ids[i], kTaskWaiting, -1, 1000));
    else EXPECT_EQ(r, 0);
  }
  // Every task, queued or not, must end completed with exactly the bytes its own URL serves.
  for (uint32_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(recorder_.WaitForState(ids[i], kTaskCompleted)) << i;
    EXPECT_EQ(ReadNativeFile(Native("q" + std::to_string(i))), PatternBytes(60000, 40 + i)) << i;
  }
  // Never more than two ran at once.
  EXPECT_LE(MostRunningAtOnce(), 2);
  // GetTaskID takes a position in the task list, not an id: with five tasks, positions 0 to 4
  // exist, so position 5 gives 0 and position 0 gives the first task created.
  EXPECT_EQ(engine_->GetTaskCount(), 5);
  EXPECT_EQ(engine_->GetTaskID(5), 0);
  EXPECT_EQ(engine_->GetTaskID(0), ids[0]);
}

// Starts made one after another keep the limit although none of the tasks
// runs yet; a completed task is never queued, so it cannot hold up the queue.
TEST_F(Facade, StartAllTasksKeepsTheLimit) {
  Configure(2, 2, 0);
  // Each call makes an idle task over a slow 60000-byte resource with seed 50 + i, named "s" + i.
  auto create = [&](uint32_t i) {
    const std::string url = Fault(Gen(60000, 50 + i, "trickle=8192:20"));
    return engine_->CreateTask(url.c_str(), Target("s" + std::to_string(i)).c_str(), 2, 0, 80, nullptr, nullptr);
  };
  // List order: two idle tasks, a completed one, one more idle task.
  std::vector<int32_t> ids = {create(0), create(1)};
  // Download runs this task to completion before it is returned, so it sits in the list as a
  // completed task between the idle ones.
  ids.push_back(Download(Fault(Gen(3000, 52)), "s2", 2));
  ids.push_back(create(3));
  for (int32_t id : ids) ASSERT_GT(id, 0);

  // With a limit of two, tasks 0 and 1 take both slots, the completed task is skipped, and the
  // last idle task is left waiting (state 1), as the next two lines check.
  EXPECT_EQ(engine_->StartAllTasks(), 0);
  EXPECT_EQ(engine_->GetTaskState(ids[2]), 4);
  EXPECT_EQ(engine_->GetTaskState(ids[3]), 1);
  for (uint32_t i : {0u, 1u, 3u}) {
    ASSERT_TRUE(recorder_.WaitForState(ids[i], kTaskCompleted)) << i;
    EXPECT_EQ(ReadNativeFile(Native("s" + std::to_string(i))), PatternBytes(60000, 50 + i)) << i;
  }
  // StartAllTasks added no state note for the completed task: it still has only the 2 and 4 from
  // its own download.
  EXPECT_EQ(recorder_.States(ids[2]), (std::vector<int32_t>{2, 4}));
  EXPECT_LE(MostRunningAtOnce(), 2);
}

TEST_F(Facade, TaskDescriptions) {
  const std::string url = Fault(Gen(5000, 1));
  Configure(16, 2, 0);
  // Created with the third config value 0, this task asks for five threads but is held to the
  // configured limit of two.
  int32_t multi = engine_->CreateTask(url.c_str(), Target("a").c_str(), 5, 0, 80, nullptr, nullptr);
  Configure(16, 2, 1);
  // With the third config value 1, the same request for five threads gives a single-thread task.
  int32_t single = engine_->CreateTask(url.c_str(), Target("b").c_str(), 5, 0, 80, nullptr, nullptr);
  ASSERT_GT(multi, 0);
  ASSERT_GT(single, 0);
  // Ids of ordinary tasks fall in this range; stream task ids are checked below to be at least
  // 500000.
  EXPECT_GE(multi, 100000);
  EXPECT_LE(multi, 499987);
  int threads = 0;
  char urlText[1024], target[260];
  ASSERT_EQ(engine_->GetTaskInfo(multi, &threads, urlText, target), 0);
  EXPECT_EQ(threads, 2);
  EXPECT_STREQ(urlText, ("http://127.0.0.1" + Gen(5000, 1)).c_str());  // no port
  EXPECT_EQ(target, Target("a"));
  ASSERT_EQ(engine_->GetTaskInfo(single, &threads, urlText, target), 0);
  EXPECT_EQ(threads, 1);
  // Every output pointer is required, and a null one is refused with kHttpErrNullOutput rather
  // than skipped.
  EXPECT_EQ(engine_->GetTaskInfo(single, nullptr, urlText, target), kHttpErrNullOutput);
  // The size query ran during CreateTask, so the 5000-byte size is known while the task is still
  // idle (state 0).
  EXPECT_EQ(engine_->GetTaskFileSize(multi), 5000);
  EXPECT_EQ(engine_->GetTaskState(multi), 0);
  // The call reports success, yet the count read back stays 2, the per-task limit set by
  // Configure.
  EXPECT_EQ(engine_->SetTaskThreadCount(multi, 9), 0);
  EXPECT_EQ(engine_->GetTaskInfo(multi, &threads, urlText, target), 0);
  EXPECT_EQ(threads, 2);

  // Id 1 lies below the range of ids handed out, so every call on it is refused with
  // kHttpErrNoSuchTask.
  EXPECT_EQ(engine_->GetTaskState(1), kHttpErrNoSuchTask);
  EXPECT_EQ(engine_->DeleteTask(1, 0), kHttpErrNoSuchTask);
  EXPECT_EQ(engine_->StartTask(1), kHttpErrNoSuchTask);
  int done = 0, speed = 0;
  EXPECT_EQ(engine_->GetTaskProgress(1, &done, &speed), kHttpErrNoSuchTask);
  EXPECT_EQ(engine_->GetTaskProgress(multi, nullptr, &speed), kHttpErrNullOutput);

  // Deleting with deleteTemp removes the temporary file; without, it stays.
  EXPECT_TRUE(Exists("a.wmd!"));
  EXPECT_EQ(engine_->DeleteTask(multi, 1), 0);
  EXPECT_FALSE(Exists("a.wmd!"));
  EXPECT_EQ(engine_->DeleteTask(single, 0), 0);
  EXPECT_TRUE(Exists("b.wmd!"));
}

TEST_F(Facade, RefusalsBeforeAnythingIsCreated) {
  // A fresh engine from CreateHttpDownload is uninitialised, unlike the fixture's engine_, and
  // refuses both config and task creation.
  auto uninitialised = CreateHttpDownload();
  HttpDownloadConfig config{16, 2, nullptr, nullptr, 0};
  EXPECT_EQ(uninitialised->SetConfig(&config), kHttpErrNotInitialized);
  EXPECT_EQ(uninitialised->CreateTask("http://h/x", "C:\\x", 1, 0, 80, nullptr, nullptr), kHttpErrNotInitialized);
  HttpDownloadConfig zero{0, 2, nullptr, nullptr, 0};
  EXPECT_EQ(engine_->SetConfig(&zero), kHttpErrNoRunningLimit);
  zero = {16, 0, nullptr, nullptr, 0};
  EXPECT_EQ(engine_->SetConfig(&zero), kHttpErrNoThreadLimit);
  // The refused configs above changed nothing, so a valid config is set before the URL and field
  // checks.
  Configure(16, 2, 0);

  const std::string url = Fault(Gen(100, 1));
  // The directory, a backslash and 260 characters give a target longer than the 259 characters
  // allowed.
  const std::string longTarget = dir_.windows() + "\\" + std::string(260, 't');
  // A slash and 1023 characters make an object of 1024 characters, one over the limit.
  const std::string longObject = "/" + std::string(1023, 'o');
  struct Case {
    const char* what;
    std::string url, target, user, password;
    int32_t result;
  } cases[] = {
      {"no URL", "", Target("x"), "", "", kHttpErrNoUrl},
      {"no target", url, "", "", "", kHttpErrNoTarget},
      {"no host", "http:///x", Target("x"), "", "", kHttpErrNoHost},
      {"no object", "http://127.0.0.1", Target("x"), "", "", kHttpErrNoObject},
      {"target longer than 259", url, longTarget, "", "", kHttpErrTextTooLong},
      {"object longer than 1023", "http://127.0.0.1" + longObject, Target("x"), "", "", kHttpErrTextTooLong},
      {"host longer than 1023", "http://" + std::string(1024, 'h') + "/x", Target("x"), "", "", kHttpErrTextTooLong},
      {"URL text longer than 1023", "http://" + std::string(600, 'h') + "/" + std::string(500, 'o'), Target("x"), "",
       "", kHttpErrTextTooLong},
      {"user longer than 127", url, Target("x"), std::string(128, 'u'), "", kHttpErrTextTooLong},
      {"password longer than 127", url, Target("x"), "", std::string(128, 'p'), kHttpErrTextTooLong},
  };
  // Each case must be refused the same way by CreateTask and CreateStreamTask.
  for (const Case& c : cases) {
    EXPECT_EQ(engine_->CreateTask(c.url.c_str(), c.target.c_str(), 2, 0, 80, c.user.c_str(), c.password.c_str()),
              c.result)
        << c.what;
    EXPECT_EQ(engine_->CreateStreamTask(c.url.c_str(), c.target.c_str(), 0, 80, c.user.c_str(), c.password.c_str()),
              c.result)
        << c.what;
  }
  // The log path is held to the same limit as a target: 260 characters are refused.
  EXPECT_EQ(engine_->SetLog(1, std::string(260, 'l').c_str()), kHttpErrTextTooLong);
  // No refusal leaves a task or any file behind in the directory.
  EXPECT_EQ(engine_->GetTaskCount(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.native()));

  // A task description handed to a task directly: a field without its NUL.
  HttpTaskInfo info{};
  // The host field is filled to its end with no terminating NUL, so InitTask itself must refuse
  // the description without relying on the facade's checks.
  std::memset(info.host, 'h', sizeof info.host);
  std::strcpy(info.object, "/x");
  std::strcpy(info.target, Target("x").c_str());
  info.threadCount = 1;
  auto session = platform::http::Session::Open("test");
  CHttpDownloadTask task;
  EXPECT_EQ(task.InitTask(session.get(), info, 0), kHttpErrTextTooLong);
}

TEST_F(Facade, CompleteTargetIsLeftAlone) {
  // The local file is as long as the served resource but holds other bytes (seed 99 against 1), so
  // the checks below show the content is never fetched over it.
  const std::vector<uint8_t> content = PatternBytes(7000, 99);  // not what the server has
  kovtest::WriteNativeFile(Native("done.bin"), content);
  const std::string url = Fault(Gen(7000, 1));
  int32_t id = engine_->CreateTask(url.c_str(), Target("done.bin").c_str(), 2, 0, 80, nullptr, nullptr);
  ASSERT_GT(id, 0);
  // StartTask reports state 4 and progress 7000 at once, keeps the old bytes and makes no
  // temporary file.
  EXPECT_EQ(engine_->StartTask(id), 0);
  // Reported at once, on the caller's thread.
  EXPECT_EQ(recorder_.States(id), (std::vector<int32_t>{4}));
  EXPECT_EQ(recorder_.LastProgress(id), 7000);
  EXPECT_EQ(ReadNativeFile(Native("done.bin")), content);
  EXPECT_FALSE(Exists("done.bin.wmd!"));
  // A stream task on a target that already counts as complete is refused outright.
  EXPECT_EQ(engine_->CreateStreamTask(url.c_str(), Target("done.bin").c_str(), 0, 80, nullptr, nullptr),
            kHttpErrAlreadyComplete);

  // Overwrite fetches it again.
  int32_t again = Download(url, "done.bin", 2, 1);
  ASSERT_GT(again, 0);
  EXPECT_EQ(ReadNativeFile(Native("done.bin")), PatternBytes(7000, 1));
}

TEST_F(Facade, StreamRequests) {
  const uint32_t size = 30000, seed = 9;
  const std::string url = Fault(Gen(size, seed));
  int32_t id = engine_->CreateStreamTask(url.c_str(), Target("stream.bin").c_str(), 0, 80, nullptr, nullptr);
  // Stream task ids start at 500000, above the ordinary range checked in TaskDescriptions.
  ASSERT_GE(id, 500000);
  EXPECT_EQ(engine_->AddStreamRequest(id, 1, 0, 100), 0);
  // Bytes 50 to 59 overlap request 1's range 0 to 99, so the range is refused.
  EXPECT_EQ(engine_->AddStreamRequest(id, 2, 50, 10), kHttpErrRequestRange);
  EXPECT_EQ(engine_->AddStreamRequest(id, 1, 100, 10), kHttpErrRequestIdInUse);
  // A start equal to the resource size leaves no byte to fetch.
  EXPECT_EQ(engine_->AddStreamRequest(id, 3, size, 1), kHttpErrRequestRange);
  // Asking for 50000 bytes from offset 100 is cut to 30000 - 100 = 29900, as GetStreamRequest
  // shows next.
  EXPECT_EQ(engine_->AddStreamRequest(id, 2, 100, 50000), 0);  // cut at the end of the resource
  EXPECT_EQ(engine_->AddStreamRequest(id + 1, 4, 0, 1), kHttpErrNoSuchTask);
  // A stream task's thread count cannot be set.
  EXPECT_EQ(engine_->SetTaskThreadCount(id, 2), kHttpErrStreamThreadCount);
  uint32_t start = 0, length = 0, finished = 0;
  ASSERT_EQ(engine_->GetStreamRequest(id, 2, &start, &length, &finished), 0);
  EXPECT_EQ(start, 100u);
  EXPECT_EQ(length, size - 100);
  EXPECT_EQ(finished, 0u);
  EXPECT_EQ(engine_->GetStreamRequest(id, 7, &start, &length, &finished), kHttpErrNoSuchRequest);
  EXPECT_EQ(engine_->StartStreamRequest(id, 7), kHttpErrNoSuchRequest);

  // The record: slot 0 request 1, slot 1 request 2, behind the header.
  resume::Record header;
  ASSERT_EQ(dltest::ReadRecordOf(Native("stream.bin.wmd!"), &header, false), resume::RecordState::kValid);
  EXPECT_EQ(header.fileSize, size);
  // The temporary file holds the 30000 data bytes, then the 2856-byte header, two 16-byte request
  // slots and 4 more bytes: 32892 in all.
  EXPECT_EQ(std::filesystem::file_size(Native("stream.bin.wmd!")), size + 2856 + 2 * 16 + 4);

  ASSERT_EQ(engine_->StartStreamRequest(id, 1), 0);
  ASSERT_EQ(engine_->StartStreamRequest(id, 2), 0);
  // The third argument picks the request a note is about; -1 waits for the task-level completion.
  EXPECT_TRUE(recorder_.WaitForState(id, kTaskCompleted, 1));
  EXPECT_TRUE(recorder_.WaitForState(id, kTaskCompleted, 2));
  EXPECT_TRUE(recorder_.WaitForState(id, kTaskCompleted, -1));
  ASSERT_EQ(engine_->GetStreamRequest(id, 2, &start, &length, &finished), 0);
  EXPECT_EQ(finished, size - 100);
  EXPECT_EQ(engine_->RemoveStreamRequest(id, 7), kHttpErrNoSuchTask);
  // All bytes are there: deleting the task completes the target.
  EXPECT_EQ(engine_->DeleteStreamTask(id, 0), 0);
  EXPECT_EQ(ReadNativeFile(Native("stream.bin")), PatternBytes(size, seed));
  EXPECT_FALSE(Exists("stream.bin.wmd!"));
}

TEST_F(Facade, StreamRequestStoppedAndRemoved) {
  // A 200000-byte resource sent slowly, so the request can be stopped partway.
  const std::string url = Fault(Gen(200000, 3, "trickle=2048:10"));
  int32_t id = engine_->CreateStreamTask(url.c_str(), Target("part.bin").c_str(), 0, 80, nullptr, nullptr);
  ASSERT_GT(id, 0);
  ASSERT_EQ(engine_->AddStreamRequest(id, 5, 1000, 150000), 0);
  ASSERT_EQ(engine_->StartStreamRequest(id, 5), 0);
  uint32_t start = 0, length = 0, finished = 0;
  // Polls until more than 4096 bytes of request 5 are finished.
  ASSERT_TRUE(dltest::WaitUntil([&] {
    engine_->GetStreamRequest(id, 5, &start, &length, &finished);
    return finished > 4096;
  }));
  ASSERT_EQ(engine_->StopStreamRequest(id, 5), 0);
  // The stop is reported both for request 5 and for the task.
  EXPECT_TRUE(recorder_.WaitForState(id, kTaskStopped, 5, 1000));
  EXPECT_TRUE(recorder_.WaitForState(id, kTaskStopped, -1, 1000));
  ASSERT_EQ(engine_->GetStreamRequest(id, 5, &start, &length, &finished), 0);
  std::vector<uint8_t> file = ReadNativeFile(Native("part.bin.wmd!"));
  std::vector<uint8_t> source = PatternBytes(200000, 3);
  // Stream bytes go to their own offsets in the temporary file, so the finished part of request 5
  // sits at offset 1000 there, just as in the source.
  EXPECT_TRUE(std::equal(source.begin() + 1000, source.begin() + 1000 + static_cast<std::ptrdiff_t>(finished),
                         file.begin() + 1000));
  EXPECT_EQ(engine_->RemoveStreamRequest(id, 5), 0);
  EXPECT_EQ(engine_->GetStreamRequest(id, 5, &start, &length, &finished), kHttpErrNoSuchRequest);
  // With deleteTemp set and the file incomplete, neither the target nor the temporary file is
  // left.
  EXPECT_EQ(engine_->DeleteStreamTask(id, 1), 0);
  EXPECT_FALSE(Exists("part.bin"));
  EXPECT_FALSE(Exists("part.bin.wmd!"));
}

// Workers on their own, for replies a task's size query would not let through.
class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    KOV_REQUIRE_SERVERS_IN(servers_);
    // The worker writes straight into this file, created empty for each test.
    file_ = platform::File::Open(dir_.windows() + "\\w.bin", platform::kAccessRead | platform::kAccessWrite,
                                 platform::kShareRead, platform::Disposition::kCreateAlways);
    ASSERT_TRUE(file_.IsOpen());
    ASSERT_TRUE(log_.Open(dir_.windows() + "\\w.log"));
    session_ = platform::http::Session::Open("test");
    ASSERT_NE(session_, nullptr);
  }
  // Sets a worker up for one segment of host:port + object.
  void Prepare(CHttpDownloadThread& worker, const std::string& host, uint32_t port, const std::string& object,
               DownloadSegment segment) {
    HttpThreadParams params{};
    std::strcpy(params.host, host.c_str());
    std::strcpy(params.object, object.c_str());
    params.port = port;
    params.recordOffset = 100000;
    worker.SetThreadID(1);
    // The worker gets one segment; its first field is the start offset, and GetSegments later
    // reports its finished count.
    worker.SetSegments(1, &segment);
    // Init takes the session, file, log and parameters; the lock is added after it.
    worker.Init(session_.get(), &file_, &log_, &params);
    worker.SetLock(&lock_);
  }
  // Polls the worker's log until the given text appears in it.
  bool WaitForLog(const std::string& line) {
    return dltest::WaitUntil(
        [&] { return kovtest::ReadNativeText(dir_.Native("w.log")).find(line) != std::string::npos; });
  }

  const kovtest::Servers* servers_ = nullptr;
  kovtest::ScopedKovRoot root_;
  kovtest::TempDir dir_;
  platform::File file_;
  CHttpLogFile log_;
  platform::CriticalSection lock_;
  std::unique_ptr<platform::http::Session> session_;
};

// A host that does not resolve, and replies without a readable status, end
// the attempt like a refused status: nothing is written.
TEST_F(Worker, UnusableAnswersEndTheAttempt) {
  struct Case {
    const char* what;
    std::string host, object;
    const char* logLine;
  } cases[] = {
      {"host does not resolve", "no-such-host.invalid", "/x",
       "Thread ID 1: ERROR --> OpenNetFile(): Try to connect server failed!"},
      {"no HTTP status line", "127.0.0.1", Gen(1000, 1, "statusline=ICY%20200%20OK"),
       "Thread ID 1: ERROR --> CheckAndTrimHeader(): Check status from server failed! Server Status = 0"},
      {"unreadable status", "127.0.0.1", Gen(1000, 1, "statusline=HTTP/1.1%20OK%20206"),
       "Thread ID 1: ERROR --> CheckAndTrimHeader(): Check status from server failed! Server Status = 0"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new log per case keeps an earlier case's error line from satisfying this case's wait.
    log_.Open(dir_.windows() + "\\w" + std::to_string(n) + ".log");
    CHttpDownloadThread worker;
    Prepare(worker, c.host, servers_->faultPort, c.object, {0, 1000, 0});
    ASSERT_EQ(worker.Start(), 0);
    EXPECT_TRUE(dltest::WaitUntil([&] {
      return kovtest::ReadNativeText(dir_.Native("w" + std::to_string(n) + ".log")).find(c.logLine) != std::string::npos;
    })) << c.what;
    EXPECT_EQ(worker.Stop(), 0);
    // A failed attempt leaves the worker unfinished with nothing counted as downloaded.
    EXPECT_EQ(worker.IsFinished(), 0) << c.what;
    EXPECT_EQ(worker.GetDownloadedSize(), 0u) << c.what;
    // A refused answer ends the header check without its "Exit!" line.
    EXPECT_EQ(kovtest::ReadNativeText(dir_.Native("w" + std::to_string(n) + ".log")).find("CheckAndTrimHeader(): Exit!"),
              std::string::npos)
        << c.what;
    ++n;
  }
}

// A header that never completes ends the attempt after the header time-out.
TEST_F(Worker, IncompleteHeaderTimesOut) {
  CHttpDownloadThread worker;
  // The split option holds back part of the answer, so the header never completes before the
  // worker's header time-out.
  Prepare(worker, "127.0.0.1", servers_->faultPort, Gen(1000, 1, "split=5:60000"), {0, 1000, 0});
  ASSERT_EQ(worker.Start(), 0);
  EXPECT_TRUE(WaitForLog("Thread ID 1: ERROR --> CheckAndTrimHeader(): Received data content has an uncompleted header!"));
  EXPECT_EQ(worker.Stop(), 0);
  EXPECT_EQ(worker.GetDownloadedSize(), 0u);
  EXPECT_EQ(kovtest::ReadNativeText(dir_.Native("w.log")).find("CheckAndTrimHeader(): Exit!"), std::string::npos);
}

// A block that cannot be written whole ends the attempt: the bytes after it
// are never written at its offset, and the next start asks for it again.
TEST_F(Worker, ShortWriteEndsTheAttempt) {
  // Lets real writes through except the third, which reports 0 bytes written, like a full disk.
  class FailingWrite : public CHttpDownloadThread {
   public:
    uint32_t WriteData(const char* bytes, uint32_t n) override {
      if (++writes_ == 3) return 0;
      return CHttpDownloadThread::WriteData(bytes, n);
    }

   private:
    int writes_ = 0;
  };
  const uint32_t size = 20000, seed = 14;
  const std::vector<uint8_t> source = PatternBytes(size, seed);
  FailingWrite worker;
  // Small pieces, so that the third write comes while the body still flows.
  Prepare(worker, "127.0.0.1", servers_->faultPort, Gen(size, seed, "trickle=1000:2"), {0, size, 0});
  ASSERT_EQ(worker.Start(), 0);
  EXPECT_TRUE(WaitForLog("Thread ID 1: ERROR --> DownloadingFunc():"));
  EXPECT_EQ(worker.Stop(), 0);
  EXPECT_EQ(worker.IsFinished(), 0);
  DownloadSegment segment{};
  // The finished count must cover only bytes actually written: the file's first segment.finished
  // bytes match the source.
  worker.GetSegments(&segment);
  std::vector<uint8_t> file = ReadNativeFile(dir_.Native("w.bin"));
  ASSERT_GE(file.size(), segment.finished);
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(segment.finished), source.begin()));

  // The same worker started again fetches what is still missing and ends with the whole source in
  // the file.
  ASSERT_EQ(worker.Start(), 0);
  EXPECT_TRUE(dltest::WaitUntil([&] { return worker.IsFinished() == 1; }));
  EXPECT_EQ(worker.Stop(), 0);
  file = ReadNativeFile(dir_.Native("w.bin"));
  ASSERT_GE(file.size(), size);
  EXPECT_TRUE(std::equal(source.begin(), source.end(), file.begin()));
}

// The single-connection worker writes only a complete 200 answer.
TEST_F(Worker, SingleConnectionWritesOnlyTheWholeResource) {
  struct Case {
    const char* what;
    std::string object;
    const char* logLine;
  } cases[] = {
      {"404", Gen(1000, 1, "status=404"), "Check status from server failed! Server Status = 404"},
      {"shorter than the size", Gen(600, 1), "Net file ended before all data arrived! Received: 600 Bytes"},
  };
  for (const Case& c : cases) {
    CHttpDownloadThreadSingle worker;
    Prepare(worker, "127.0.0.1", servers_->faultPort, c.object, {0, 1000, 0});
    ASSERT_EQ(worker.Start(), 0);
    EXPECT_TRUE(WaitForLog(c.logLine)) << c.what;
    EXPECT_EQ(worker.Stop(), 0);
    EXPECT_EQ(worker.IsFinished(), 0) << c.what;
  }
  CHttpDownloadThreadSingle whole;
  Prepare(whole, "127.0.0.1", servers_->faultPort, Gen(1000, 1), {0, 1000, 0});
  ASSERT_EQ(whole.Start(), 0);
  // A complete 200 answer of the planned 1000 bytes finishes the single-connection worker with all
  // of them counted.
  EXPECT_TRUE(dltest::WaitUntil([&] { return whole.IsFinished() == 1; }));
  EXPECT_EQ(whole.Stop(), 0);
  EXPECT_EQ(whole.GetDownloadedSize(), 1000u);
}

}  // namespace
