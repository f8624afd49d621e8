// File tasks against nginx and the fault server: whole downloads, the resume
// record on disk, resuming, restarts, and the faults the engine guards against.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "HttpDownload.h"
#include "HttpDownloadUtil.h"
#include "ResumeRecord.h"
#include "engine_support.h"
#include "test_support.h"

namespace {

using dltest::EngineTest;
using dltest::Gen;
using kovtest::PatternBytes;
using kovtest::ReadNativeFile;
using kovtest::ReadNativeText;

// Each test gets the fixture's fresh engine, temporary folder and recorder, set up with
// Configure(16, 2, 0) unless the test configures again.
class FileTask : public EngineTest {};

TEST_F(FileTask, WholeFilesOverEveryPath) {
  const std::vector<uint8_t> page = PatternBytes(300001, 11);
  const std::string pagePath = servers_->PutFile("engine/page.bin", page);
  struct Case {
    const char* what;
    std::string url;
    uint32_t threads;
    uint32_t size, seed;
  } cases[] = {
      {"nginx, one connection", servers_->NginxUrl(pagePath), 1, 300001, 11},
      {"nginx, three connections", servers_->NginxUrl(pagePath), 3, 300001, 11},
      {"fault server, two connections", Fault(Gen(250000, 4)), 2, 250000, 4},
      // Headers that arrive a few bytes at a time, over many receives.
      {"header in pieces, two connections", Fault(Gen(70000, 5, "split=7:2")), 2, 70000, 5},
      {"header in pieces, one connection", Fault(Gen(70000, 5, "split=7:2")), 1, 70000, 5},
      {"a body of one byte, two connections", Fault(Gen(1, 6)), 2, 1, 6},
  };
  // This replaces the fixture's settings with a second limit of 4, above the three connections the
  // largest case asks for.
  Configure(16, 4, 0);
  int n = 0;
  for (const Case& c : cases) {
    // A distinct target per case keeps one case's target and ".wmd!" temporary file apart from the
    // next case's.
    const std::string name = "f" + std::to_string(n++) + ".bin";
    int32_t id = Download(c.url, name, c.threads);
    ASSERT_GT(id, 0) << c.what;
    EXPECT_EQ(ReadNativeFile(Native(name)), PatternBytes(c.size, c.seed)) << c.what;
    // The resume record is kept in "<name>.wmd!" while a download runs, so a finished download
    // must leave none behind.
    EXPECT_FALSE(Exists(name + ".wmd!")) << c.what;
    // Progress is counted in bytes, so the last progress note equals the resource size, e.g.
    // 300001 for the nginx page.
    EXPECT_EQ(recorder_.LastProgress(id), static_cast<int32_t>(c.size)) << c.what;
    std::vector<int32_t> states = recorder_.States(id);
    ASSERT_GE(states.size(), 2u) << c.what;
    // State 2 opens every run; 4 is the state Download waited for as kTaskCompleted, and
    // GetTaskState must agree with the last note.
    EXPECT_EQ(states.front(), 2) << c.what;
    EXPECT_EQ(states.back(), 4) << c.what;
    EXPECT_EQ(engine_->GetTaskState(id), 4) << c.what;
    EXPECT_EQ(engine_->DeleteTask(id, 0), 0);
  }
}

TEST_F(FileTask, LogLinesAsWritten) {
  // The engine writes each task's log to the given name with "_<id>" before the extension:
  // "HttpLog.txt" is read back as "HttpLog_<id>.txt".
  ASSERT_EQ(engine_->SetLog(1, (dir_.windows() + "\\HttpLog.txt").c_str()), 0);
  int32_t id = Download(Fault(Gen(3000, 1)), "logged.bin", 2);
  ASSERT_GT(id, 0);
  // The engine is destroyed first, so no task thread is still writing to the log when it is read.
  engine_.reset();
  const std::string log = ReadNativeText(Native("HttpLog_" + std::to_string(id) + ".txt"));
  // Every entry ends as the text-mode stream writes "\r\n": with one more
  // "\r" on Windows.
#ifdef _WIN32
  const std::string eol = "\r\r\n";
#else
  const std::string eol = "\r\n";
#endif
  // Each line is searched for anywhere in the log, so order does not matter, but its text must
  // match the engine's byte for byte. For 3000 bytes on two threads the second worker's segment
  // starts at 1500 with length 1500, and its request asks for "bytes=1500-3000".
  const std::string lines[] = {
      "-----------------------------Task Base Information----------------------------------" + eol,
      "Initliazed Thread Count: 2" + eol,
      "DONE --> OpenTargetFile(): Target file has been openned sucessfully!" + eol,
      "DONE --> CanUseMultiThread(): Multi-Thread downloading supported: YES" + eol,
      "DONE --> CreateDownloadThreads(): Total segment counts:1, Segment counts of a thread:1" + eol,
      "                               Segment Index:0 Start Pos:1500, Length:1500" + eol,
      "Thread ID 2: DONE --> OpenNetFile(): Try to open net file with data range: Range: bytes=1500-3000" + eol,
      "Thread ID 1: DONE --> CheckAndTrimHeader(): Call ioctlsocket() to set non-bocking successfully!" + eol,
      "DONE --> CompletedTargetFile(): File " + Target("logged.bin") + " has been downloaded sucessfully!" + eol,
      "DONE --> OnCompleted(): Task has completed!" + eol,
      "Net File URL: Http://127.0.0.1" + Gen(3000, 1) + eol,
  };
  for (const std::string& line : lines) EXPECT_NE(log.find(line), std::string::npos) << line;
}

// The record a task writes before it starts, byte for byte.
TEST_F(FileTask, RecordOnDiskHasTheGoldenLayout) {
  // The fault URL without its server part is what the record stores as the object.
  const std::string object = Gen(10000, 3);
  const std::string target = Target("golden.bin");
  int32_t id = engine_->CreateTask(Fault(object).c_str(), target.c_str(), 2, 0, 80, "anna", "secret");
  ASSERT_GT(id, 0);
  const std::vector<uint8_t> file = ReadNativeFile(Native("golden.bin.wmd!"));
  // The temporary file is the 10000 preallocated target bytes followed by the record: a 2856-byte
  // header, two segment lists of 16 bytes, and a 4-byte length.
  ASSERT_EQ(file.size(), 10000u + 2856 + 2 * 16 + 4);

  // Header fields sit at fixed offsets past the first 16 bytes: host at 0, object at 1024, target
  // at 2048, port at 2308, user at 2312, thread count at 2568. Unused bytes are zero.
  std::vector<uint8_t> expected(2856 + 2 * 16 + 4, 0);
  auto text = [&](size_t at, const std::string& s) { std::memcpy(expected.data() + at, s.data(), s.size()); };
  auto word = [&](size_t at, uint32_t v) { resume::PutU32(expected.data() + at, v); };
  text(0, "WMDF");
  word(8, 10000);
  word(12, 0);
  text(16, "127.0.0.1");
  text(16 + 1024, object);
  text(16 + 2048, target);
  word(16 + 2308, servers_->faultPort);
  text(16 + 2312, "anna");  // the password is not stored
  word(16 + 2568, 2);
  word(16 + 2572, 0);
  word(16 + 2576, 0);
  // Each list is a count followed by (start, length, finished) words. 10000 bytes on two threads
  // give one segment 0+5000 and one 5000+5000, both with nothing finished.
  word(2856, 1), word(2860, 0), word(2864, 5000), word(2868, 0);
  word(2872, 1), word(2876, 5000), word(2880, 5000), word(2884, 0);
  // The trailing length counts the header and the lists but not itself: 2856 + 32 = 2888.
  word(2888, 2856 + 32);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 10000, file.end()), expected);
}

// A temporary file left by an earlier run, made by hand: the finished parts
// hold the right bytes, the rest a filler.
void WritePartial(const std::string& nativePath, uint32_t size, uint32_t seed, uint32_t recordSize,
                  const std::string& host, const std::string& object,
                  const std::vector<std::vector<DownloadSegment>>& lists) {
  std::vector<uint8_t> source = PatternBytes(size, seed);
  // The filler 0xAA makes any byte the engine failed to fetch differ from the pattern, so the
  // final comparison catches it.
  std::vector<uint8_t> file(size, 0xAA);
  for (auto& list : lists)
    for (auto& s : list) std::memcpy(file.data() + s.start, source.data() + s.start, s.finished);
  HttpTaskInfo info{};
  httpdl::CopyField(info.host, host);
  httpdl::CopyField(info.object, object);
  // The thread count stored is the number of lists given, so the single list used below records
  // one worker.
  info.threadCount = static_cast<uint32_t>(lists.size());
  std::vector<uint8_t> record(resume::kHeaderSize);
  // recordSize goes into the header's size field, which lets a case describe a resource of a size
  // other than the one served.
  resume::EncodeHeader(recordSize, 0, info, record.data());
  for (auto& list : lists) resume::AppendSegmentList(list.data(), static_cast<uint32_t>(list.size()), &record);
  uint8_t length[4];
  // The record ends with its own length, counted as in the golden layout.
  resume::PutU32(length, static_cast<uint32_t>(record.size()));
  record.insert(record.end(), length, length + 4);
  file.insert(file.end(), record.begin(), record.end());
  kovtest::WriteNativeFile(nativePath, file);
}

TEST_F(FileTask, ResumesOnlyWhatTheRecordLacks) {
  const uint32_t size = 10000, seed = 8;
  // One list with two segments: 0-4999 complete and 1200 of 5000-9999 done, 6200 bytes in all.
  // That leaves 3800 to fetch on resume.
  const std::vector<std::vector<DownloadSegment>> lists = {{{0, 5000, 5000}, {5000, 5000, 1200}}};
  struct Case {
    const char* what;
    uint32_t threads;
    int overwrite;
    uint32_t recordSize;
    bool upperCase;
    uint64_t fetched;
  } cases[] = {
      // Worker 0 gets the full segment as a zero-length one: it counts as
      // finished without a request. Worker 1 fetches 6200-9999.
      {"two connections resume", 2, 0, size, false, 3800},
      {"host and object compared without letter case", 2, 0, size, true, 3800},
      {"one connection starts over", 1, 0, size, false, size},
      // Two new segments; the first range asks for one byte more (0-5000).
      {"overwrite starts over", 2, 1, size, false, size + 1},
      {"a record for another size starts over", 2, 0, size + 1, false, size + 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A key per case makes the fault server count body bytes for that case alone.
    const std::string key = "resume" + std::to_string(n);
    const std::string object = Gen(size, seed, "key=" + key);
    const std::string name = "r" + std::to_string(n++) + ".bin";
    std::string stored = object;
    // The record gets the object in upper case while the request uses the original spelling, so
    // only a comparison that ignores letter case resumes.
    if (c.upperCase)
      for (char& ch : stored) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    WritePartial(Native(name + ".wmd!"), size, seed, c.recordSize, "127.0.0.1", stored, lists);
    int32_t id = engine_->CreateTask(Fault(object).c_str(), Target(name).c_str(), c.threads, c.overwrite, 80,
                                     nullptr, nullptr);
    ASSERT_GT(id, 0) << c.what;
    FaultReset(key);  // the size query does not count
    engine_->StartTask(id);
    ASSERT_TRUE(recorder_.WaitForState(id, kTaskCompleted)) << c.what;
    EXPECT_EQ(ReadNativeFile(Native(name)), PatternBytes(size, seed)) << c.what;
    // The bytes fetched show whether the record was used: 3800 = 10000 - 6200 when resuming, the
    // whole size or more when starting over.
    EXPECT_EQ(FaultBytes(key), c.fetched) << c.what;
    EXPECT_EQ(recorder_.LastProgress(id), static_cast<int32_t>(size)) << c.what;
  }
}

// A range worker stopped in the middle of a segment asks for the rest of it
// later: that response's header is stripped too. A single-connection worker
// started again fetches from byte 0 and writes from offset 0.
TEST_F(FileTask, StopAndStartAgainMidway) {
  for (uint32_t threads : {2u, 1u}) {
    const uint32_t size = 200000, seed = 12;
    const std::string name = "stop" + std::to_string(threads) + ".bin";
    int32_t id = engine_->CreateTask(Fault(Gen(size, seed, "trickle=1024:20")).c_str(), Target(name).c_str(),
                                     threads, 0, 80, nullptr, nullptr);
    ASSERT_GT(id, 0);
    engine_->StartTask(id);
    // The record is read while the task writes it, so the wait tolerates reads that are not yet
    // valid. It holds until at least 20000 bytes are finished, which places the stop in the middle
    // of the trickled body.
    ASSERT_TRUE(dltest::WaitUntil([&] {
      resume::Record record;
      return dltest::ReadRecordOf(Native(name + ".wmd!"), &record) == resume::RecordState::kValid &&
             dltest::RecordTotal(record) >= 20000;
    }));
    EXPECT_EQ(engine_->StopTask(id), 0);
    // State 3 is what a stopped task reports. The same task is then started again rather than
    // created anew.
    EXPECT_EQ(engine_->GetTaskState(id), 3);
    engine_->StartTask(id);
    ASSERT_TRUE(recorder_.WaitForState(id, kTaskCompleted)) << threads;
    EXPECT_EQ(ReadNativeFile(Native(name)), PatternBytes(size, seed)) << threads;
  }
}

// A stopped task given one connection again fetches the whole resource from
// byte 0: what the earlier worker had finished does not count on top of it.
TEST_F(FileTask, OneConnectionReplannedCountsFromZero) {
  Configure(16, 2, 1);
  const uint32_t size = 200000, seed = 13;
  int32_t id = engine_->CreateTask(Fault(Gen(size, seed, "trickle=1024:20")).c_str(), Target("again.bin").c_str(), 1,
                                   0, 80, nullptr, nullptr);
  ASSERT_GT(id, 0);
  engine_->StartTask(id);
  ASSERT_TRUE(dltest::WaitUntil([&] {
    resume::Record record;
    return dltest::ReadRecordOf(Native("again.bin.wmd!"), &record) == resume::RecordState::kValid &&
           dltest::RecordTotal(record) >= 20000;
  }));
  EXPECT_EQ(engine_->StopTask(id), 0);
  // After the stop the task is replanned for one connection, and the progress it reports drops to
  // 0 before it starts again.
  EXPECT_EQ(engine_->SetTaskThreadCount(id, 1), 0);
  int done = -1, speed = 0;
  EXPECT_EQ(engine_->GetTaskProgress(id, &done, &speed), 0);
  EXPECT_EQ(done, 0);
  engine_->StartTask(id);
  ASSERT_TRUE(recorder_.WaitForState(id, kTaskCompleted));
  EXPECT_EQ(ReadNativeFile(Native("again.bin")), PatternBytes(size, seed));
  // No progress note may exceed the size, which holds only if the first run's finished bytes are
  // not added on top of the second run's count.
  for (const dltest::Note& n : recorder_.Notes()) {
    if (n.task == id && n.kind == kNotifyProgress) {
      EXPECT_LE(static_cast<uint32_t>(n.value), size);
    }
  }
}

// A worker blocked in a receive on a silent connection is woken by the stop.
TEST_F(FileTask, StopWakesABlockedWorker) {
  for (uint32_t threads : {2u, 1u}) {
    const std::string name = "stall" + std::to_string(threads) + ".bin";
    int32_t id = engine_->CreateTask(Fault(Gen(100000, 2, "stall=2000")).c_str(), Target(name).c_str(), threads, 0,
                                     80, nullptr, nullptr);
    ASSERT_GT(id, 0);
    engine_->StartTask(id);
    // The stop comes after at least 2000 bytes have arrived and the server has gone silent.
    // StopTask must return while a worker sits in a receive.
    ASSERT_TRUE(recorder_.WaitFor([&](const dltest::Note& n) {
      return n.task == id && n.kind == kNotifyProgress && n.value >= 2000;
    }));
    EXPECT_EQ(engine_->StopTask(id), 0);
    EXPECT_EQ(engine_->GetTaskState(id), 3) << threads;
    // Deleting the task with 0 leaves the temporary file on disk, as the record read below needs.
    EXPECT_EQ(engine_->DeleteTask(id, 0), 0);
    // The record still describes the bytes that arrived.
    resume::Record record;
    ASSERT_EQ(dltest::ReadRecordOf(Native(name + ".wmd!"), &record), resume::RecordState::kValid);
    EXPECT_GE(dltest::RecordTotal(record), 2000u);
  }
}

// Replies that do not carry the bytes asked for are never written at the
// segment's offset.
TEST_F(FileTask, RangeRepliesThatDoNotFitAreRefused) {
  ASSERT_EQ(engine_->SetLog(1, (dir_.windows() + "\\log.txt").c_str()), 0);
  struct Case {
    const char* what;
    const char* options;
    const char* logLine;
    // With firstHalfArrives the first worker's range, 0-9999, succeeds while the second worker's
    // reply is refused. Without it neither half is written.
    bool firstHalfArrives;
  } cases[] = {
      {"200 to a range", "range=ignore", "Server ignored the data range! Server Status = 200, Start Pos = 10000", true},
      {"Content-Range elsewhere", "crshift=100", "Content range from server does not match the request!", false},
  };
  const uint32_t size = 20000, seed = 21;
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "refused" + std::to_string(n++) + ".bin";
    int32_t id = engine_->CreateTask(Fault(Gen(size, seed, c.options)).c_str(), Target(name).c_str(), 2, 0, 80,
                                     nullptr, nullptr);
    ASSERT_GT(id, 0) << c.what;
    engine_->StartTask(id);
    const std::string log = Native("log_" + std::to_string(id) + ".txt");
    // The test waits for the refusal line in the task's "log_<id>.txt" before deleting, so the
    // record checked below reflects it.
    ASSERT_TRUE(dltest::WaitUntil([&] { return ReadNativeText(log).find(c.logLine) != std::string::npos; }))
        << c.what;
    if (c.firstHalfArrives) {
      ASSERT_TRUE(dltest::WaitUntil(
          [&] { return ReadNativeText(log).find("Thread ID 1: DONE --> DownloadingFunc(): All segments have finished!") !=
                       std::string::npos; }))
          << c.what;
    }
    EXPECT_EQ(engine_->DeleteTask(id, 0), 0);
    const std::vector<uint8_t> file = ReadNativeFile(Native(name + ".wmd!"));
    ASSERT_GE(file.size(), size) << c.what;
    const std::vector<uint8_t> source = PatternBytes(size, seed);
    if (c.firstHalfArrives) {
      EXPECT_TRUE(std::equal(source.begin(), source.begin() + 10000, file.begin())) << c.what;
    }
    // Bytes 10000-19999 must still be zero, the content of the preallocated target area, and the
    // second list's first segment must record nothing finished.
    EXPECT_TRUE(std::all_of(file.begin() + 10000, file.begin() + size, [](uint8_t b) { return b == 0; })) << c.what;
    resume::Record record;
    ASSERT_EQ(dltest::ReadRecordOf(Native(name + ".wmd!"), &record), resume::RecordState::kValid);
    EXPECT_EQ(record.lists.at(1).at(0).finished, 0u) << c.what;
  }
}

// Twenty ticks without data restart the task; with several connections the
// restart resumes from the record the workers kept.
TEST_F(FileTask, StalledTaskRestartsAndResumes) {
  ASSERT_EQ(engine_->SetLog(1, (dir_.windows() + "\\log.txt").c_str()), 0);
  const uint32_t size = 4000, seed = 30;
  int32_t id = Download(Fault(Gen(size, seed, "drop=1500")), "dropped.bin", 2);
  ASSERT_GT(id, 0);
  EXPECT_EQ(ReadNativeFile(Native("dropped.bin")), PatternBytes(size, seed));
  std::vector<int32_t> states = recorder_.States(id);
  // States 2, 3, 2, 4: running, stopped by the restart, running again, completed.
  EXPECT_EQ(states, (std::vector<int32_t>{2, 3, 2, 4}));
  const std::string log = ReadNativeText(Native("log_" + std::to_string(id) + ".txt"));
  EXPECT_NE(log.find("ERROR --> OnProgress(): Have not download any data for 5 seconds, try to retart task!"),
            std::string::npos);
  EXPECT_NE(log.find("DONE --> OnRestart(): Task restart successfully!"), std::string::npos);
}

TEST_F(FileTask, EmptyResourceGivesAnEmptyTarget) {
  // A 100-byte file already at the target must be cut to zero bytes by the empty download.
  kovtest::WriteNativeFile(Native("empty.bin"), PatternBytes(100));
  int32_t id = Download(Fault(Gen(0, 0)), "empty.bin", 2);
  ASSERT_GT(id, 0);
  // An empty resource completes without a running state being reported.
  EXPECT_EQ(recorder_.States(id), (std::vector<int32_t>{4}));
  EXPECT_TRUE(Exists("empty.bin"));
  EXPECT_EQ(std::filesystem::file_size(Native("empty.bin")), 0u);
  EXPECT_FALSE(Exists("empty.bin.wmd!"));
}

TEST_F(FileTask, SizeQueryFailures) {
  struct Case {
    const char* what;
    std::string url;
    int32_t result;
  } cases[] = {
      {"404", Fault("/missing.bin"), kHttpSizeQueryFailed},
      {"500", Fault(Gen(100, 0, "status=500")), kHttpSizeQueryFailed},
      {"206 to the size query", Fault(Gen(100, 0, "status=206")), kHttpSizeQueryFailed},
      {"no Content-Length", Fault(Gen(100, 0, "cl=none")), kHttpSizeQueryFailed},
      {"refused connection", "http://127.0.0.1:1/x.bin", kHttpErrSendRequest},
  };
  // When the size query fails, CreateTask returns an error code instead of an id. Port 1 refuses
  // the connection, so that case fails earlier, at sending the request.
  for (const Case& c : cases) {
    EXPECT_EQ(engine_->CreateTask(c.url.c_str(), Target("q.bin").c_str(), 2, 0, 80, nullptr, nullptr), c.result)
        << c.what;
  }
  // No failed creation leaves a task or a temporary file behind.
  EXPECT_EQ(engine_->GetTaskCount(), 0);
  EXPECT_FALSE(Exists("q.bin.wmd!"));
}

}  // namespace
