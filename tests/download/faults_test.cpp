// What a download must never do, whatever the server, the network or the
// disk does: report a failure as success, complete a file that is not whole
// or not in place, mix bytes of two versions of a resource, write framing or
// interim answers as data, lose the existing target, or keep running after a
// stop that reported success.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HttpDownload.h"
#include "ResumeRecord.h"
#include "engine_support.h"
#include "platform/error.h"
#include "platform/testing.h"
#include "test_support.h"

namespace {

using dltest::EngineTest;
using dltest::Gen;
using kovtest::PatternBytes;
using kovtest::ReadNativeFile;

class Faults : public EngineTest {
 protected:
  // A control request to the fault server (defining resources, reading the
  // requests it got).
  std::string Control(const std::string& path) { return kovtest::HttpGet(Fault(path)); }
  void Define(const std::string& name, uint32_t size, uint32_t seed, const std::string& more = "") {
    ASSERT_EQ(Control("/define/" + name + "?size=" + std::to_string(size) + "&seed=" + std::to_string(seed) + more),
              "ok\n");
  }
  int32_t Create(const std::string& url, const std::string& name, uint32_t threads, int overwrite = 0) {
    return engine_->CreateTask(url.c_str(), Target(name).c_str(), threads, overwrite, 80, nullptr, nullptr);
  }
  bool WaitForRecordTotal(const std::string& name, uint64_t atLeast) {
    return dltest::WaitUntil([&] {
      resume::Record record;
      return dltest::ReadRecordOf(Native(name + ".wmd!"), &record) == resume::RecordState::kValid &&
             dltest::RecordTotal(record) >= atLeast;
    });
  }
  bool ErrorNoted(int32_t id, int32_t code) {
    for (const dltest::Note& n : recorder_.Notes())
      if (n.task == id && n.kind == kNotifyError && n.value == code) return true;
    return false;
  }
  bool EverRunningAfter(int32_t id, size_t noteCount) {
    std::vector<dltest::Note> notes = recorder_.Notes();
    for (size_t i = noteCount; i < notes.size(); ++i)
      if (notes[i].task == id && notes[i].kind == kNotifyState && notes[i].value == 2) return true;
    return false;
  }
};

// Ids repeat with rand(): a seed whose first draws collide shows that every
// live task still gets its own id, and every task is started and reported.
TEST_F(Faults, TaskIdsAreUniqueAmongLiveTasks) {
  constexpr int kTasks = 24;
  unsigned seed = 1;
  for (;; ++seed) {
    std::srand(seed);
    std::set<int> seen;
    bool repeat = false;
    for (int i = 0; i < kTasks && !repeat; ++i) repeat = !seen.insert(std::rand() % 32768).second;
    if (repeat) break;
  }
  const std::string page = servers_->PutFile("faults/ids.bin", PatternBytes(64, 3));
  std::srand(seed);
  std::set<int32_t> ids;
  for (int i = 0; i < kTasks; ++i) {
    int32_t id = Create(servers_->NginxUrl(page), "id" + std::to_string(i) + ".bin", 1);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(ids.insert(id).second) << "id " << id << " given twice";
  }
  EXPECT_EQ(engine_->StartAllTasks(), 0);
  for (int32_t id : ids) EXPECT_TRUE(recorder_.WaitForState(id, kTaskCompleted)) << id;
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(ReadNativeFile(Native("id" + std::to_string(i) + ".bin")).size(), 64u);
}

// After StopAllTasks nothing runs: stopping the running tasks starts none
// of the waiting ones, and a stop of a task whose start is still on its way
// holds.
TEST_F(Faults, StopsHold) {
  Configure(1, 2, 0);
  const std::string slow = Fault(Gen(400000, 5, "trickle=1024:50"));
  int32_t a = Create(slow, "a.bin", 2), b = Create(slow, "b.bin", 2), c = Create(slow, "c.bin", 2);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(c, 0);
  EXPECT_EQ(engine_->StartTask(a), 0);
  EXPECT_EQ(engine_->StartTask(b), static_cast<int32_t>(kHttpErrWaiting));
  EXPECT_EQ(engine_->StartTask(c), static_cast<int32_t>(kHttpErrWaiting));
  ASSERT_TRUE(recorder_.WaitForState(a, kTaskRunning));
  const size_t before = recorder_.Notes().size();
  EXPECT_EQ(engine_->StopAllTasks(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (int32_t id : {a, b, c}) {
    EXPECT_NE(engine_->GetTaskState(id), 2) << id;
    EXPECT_FALSE(EverRunningAfter(id, before)) << id;
  }

  // Stopped right after the start was asked for: it does not run on.
  Configure(16, 2, 0);
  for (uint32_t threads : {2u, 1u}) {
    const std::string name = "quick" + std::to_string(threads) + ".bin";
    int32_t id = Create(slow, name, threads);
    ASSERT_GT(id, 0);
    EXPECT_EQ(engine_->StartTask(id), 0);
    EXPECT_EQ(engine_->StopTask(id), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_NE(engine_->GetTaskState(id), 2) << threads;
    EXPECT_TRUE(engine_->GetTaskState(id) == 3 || engine_->GetTaskState(id) == 0) << engine_->GetTaskState(id);
  }

  // A queued task that is stopped is not started when room frees up.
  Configure(1, 2, 0);
  int32_t running = Create(Fault(Gen(30000, 6, "trickle=1024:20")), "r.bin", 2);
  int32_t queued = Create(slow, "q.bin", 2);
  EXPECT_EQ(engine_->StartTask(running), 0);
  EXPECT_EQ(engine_->StartTask(queued), static_cast<int32_t>(kHttpErrWaiting));
  EXPECT_EQ(engine_->StopTask(queued), 0);
  EXPECT_EQ(engine_->GetTaskState(queued), 3);
  ASSERT_TRUE(recorder_.WaitForState(running, kTaskCompleted));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(engine_->GetTaskState(queued), 3);
}

// An answer that does not fit the plan (more bytes than the size query gave,
// another total, another validator) is never written as the planned file:
// the task asks for the resource again and completes with what the server
// publishes now.
TEST_F(Faults, AChangedResourceIsFetchedAgainWhole) {
  struct Case {
    const char* what;
    uint32_t threads;
    uint32_t firstSize, secondSize;
  } cases[] = {
      {"longer body, one connection", 1, 1000, 1500},
      {"shorter body, one connection", 1, 1500, 1000},
      {"another total, two connections", 2, 100000, 150000},
      {"same size, new tag, two connections", 2, 100000, 100000},
      {"same size, new tag, one connection", 1, 100000, 100000},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string res = "changed" + std::to_string(n);
    const std::string name = "c" + std::to_string(n++) + ".bin";
    Define(res, c.firstSize, 1);
    int32_t id = Create(Fault("/res/" + res), name, c.threads);
    ASSERT_GT(id, 0) << c.what;
    Define(res, c.secondSize, 2);  // after the size query, before the transfer
    EXPECT_EQ(engine_->StartTask(id), 0);
    ASSERT_TRUE(recorder_.WaitForState(id, kTaskCompleted)) << c.what;
    EXPECT_EQ(ReadNativeFile(Native(name)), PatternBytes(c.secondSize, 2)) << c.what;
  }
}

// A partial file resumed after the resource changed on the server: the
// changed resource is fetched whole, never mixed with the old bytes.
TEST_F(Faults, ResumingAfterTheResourceChangedStartsOver) {
  const uint32_t size = 120000;
  // Stopped in the middle of a transfer, then the resource changes...
  Define("resumed", size, 1, "&lastmod=" + std::to_string(std::time(nullptr) - 3600));
  int32_t id = Create(Fault("/res/resumed?trickle=2048:100"), "resumed.bin", 2);
  ASSERT_GT(id, 0);
  EXPECT_EQ(engine_->StartTask(id), 0);
  ASSERT_TRUE(WaitForRecordTotal("resumed.bin", 30000));
  EXPECT_EQ(engine_->DeleteTask(id, 0), 0);
  // ... while the same task stops and starts again.
  Define("resumed", size, 2, "&lastmod=" + std::to_string(std::time(nullptr) + 60));
  id = Create(Fault("/res/resumed?trickle=2048:100"), "resumed.bin", 2);
  ASSERT_GT(id, 0);
  EXPECT_EQ(engine_->StartTask(id), 0);
  ASSERT_TRUE(recorder_.WaitForState(id, kTaskCompleted));
  EXPECT_EQ(ReadNativeFile(Native("resumed.bin")), PatternBytes(size, 2));

  // The same when the change happens between a stop and a start of one task.
  Define("restarted", size, 3);
  id = Create(Fault("/res/restarted?trickle=2048:100"), "restarted.bin", 2);
  ASSERT_GT(id, 0);
  EXPECT_EQ(engine_->StartTask(id), 0);
  ASSERT_TRUE(WaitForRecordTotal("restarted.bin", 30000));
  EXPECT_EQ(engine_->StopTask(id), 0);
  Define("restarted", size, 4);
  EXPECT_EQ(engine_->StartTask(id), 0);
  ASSERT_TRUE(recorder_.WaitForState(id, kTaskCompleted));
  EXPECT_EQ(ReadNativeFile(Native("restarted.bin")), PatternBytes(size, 4));
}

// Valid HTTP/1.1 answers: chunked bodies and interim answers before the
// real one, on both kinds of workers.
TEST_F(Faults, ChunkedBodiesAndInterimAnswersAreDecoded) {
  // The size query's answer is sent plain (it needs a Content-Length), the
  // answers of the transfer chunked or after interim answers; with one
  // connection the interim answers also reach the size query.
  const char* options[] = {"te=chunked&plainfirst=1", "te=chunked&plainfirst=1&chunk=333&chunkext=1&trailer=1",
                           "interim=103&plainfirst=1", "interim=103", "interim=100,103&te=chunked&plainfirst=1"};
  int n = 0;
  for (const char* option : options) {
    for (uint32_t threads : {2u, 1u}) {
      // Wine's WinINet takes an interim answer for the final one (its status
      // 103 fails the size query, and the single connection's request): the
      // cases where WinINet meets one run on Linux and Windows, not under Wine.
      const std::string text = option;
      if (kovtest::UnderWine() && text.find("interim") != std::string::npos &&
          (threads == 1 || text.find("plainfirst") == std::string::npos))
        continue;
      const uint32_t size = 50000 + static_cast<uint32_t>(n);
      const std::string name = "h" + std::to_string(n++) + ".bin";
      const std::string key = "chunk" + std::to_string(n);
      Control("/reset?key=" + key);  // plainfirst counts the key's requests
      int32_t id = Create(Fault(Gen(size, 7, option + ("&key=" + key))), name, threads);
      ASSERT_GT(id, 0) << option;
      EXPECT_EQ(engine_->StartTask(id), 0);
      ASSERT_TRUE(recorder_.WaitForState(id, kTaskCompleted)) << option << " " << threads;
      EXPECT_EQ(ReadNativeFile(Native(name)), PatternBytes(size, 7)) << option << " " << threads;
    }
  }
}

// The existing target stays until the new file replaces it: a download that
// fails loses nothing; one that cannot be put in place is a failure with its
// data kept resumable, never a completion.
TEST_F(Faults, TheTargetIsReplacedOnlyByAWholeFile) {
  const std::vector<uint8_t> old = PatternBytes(777, 9);
  for (int overwrite : {0, 1}) {
    const std::string name = "keep" + std::to_string(overwrite) + ".bin";
    kovtest::WriteNativeFile(Native(name), old);
    int32_t id = Create(Fault(Gen(200000, 8, "stall=50000")), name, 2, overwrite);
    ASSERT_GT(id, 0);
    EXPECT_EQ(ReadNativeFile(Native(name)), old) << overwrite;
    EXPECT_EQ(engine_->StartTask(id), 0);
    ASSERT_TRUE(WaitForRecordTotal(name, 50000));
    EXPECT_EQ(engine_->DeleteTask(id, 1), 0);
    EXPECT_EQ(ReadNativeFile(Native(name)), old) << overwrite;
  }

  // A folder stands where the file must go.
  std::filesystem::create_directory(Native("blocked.bin"));
  int32_t id = Create(Fault(Gen(20000, 10)), "blocked.bin", 2);
  ASSERT_GT(id, 0);
  EXPECT_EQ(engine_->StartTask(id), 0);
  ASSERT_TRUE(recorder_.WaitForState(id, kTaskStopped));
  EXPECT_TRUE(ErrorNoted(id, kHttpErrCompleteFile));
  EXPECT_NE(engine_->GetTaskState(id), 4);
  for (int32_t state : recorder_.States(id)) EXPECT_NE(state, 4);
  resume::Record record;
  ASSERT_EQ(dltest::ReadRecordOf(Native("blocked.bin.wmd!"), &record), resume::RecordState::kValid);
  EXPECT_EQ(dltest::RecordTotal(record), 20000u);
  // Once the way is free, starting again puts the file in place.
  std::filesystem::remove(Native("blocked.bin"));
  EXPECT_EQ(engine_->StartTask(id), 0);
  ASSERT_TRUE(recorder_.WaitForState(id, kTaskCompleted));
  EXPECT_EQ(ReadNativeFile(Native("blocked.bin")), PatternBytes(20000, 10));
}

// A damaged record counts as none: the file starts over and comes out whole.
TEST_F(Faults, DamagedRecordsStartOver) {
  const uint32_t size = 120000;
  const std::string object = Gen(size, 11, "trickle=2048:50");
  int32_t id = Create(Fault(object), "seed.bin", 2);
  ASSERT_GT(id, 0);
  EXPECT_EQ(engine_->StartTask(id), 0);
  ASSERT_TRUE(WaitForRecordTotal("seed.bin", 20000));
  EXPECT_EQ(engine_->StopTask(id), 0);
  EXPECT_EQ(engine_->DeleteTask(id, 0), 0);
  const std::vector<uint8_t> partial = ReadNativeFile(Native("seed.bin.wmd!"));
  // Every byte of the lists (after the header), flipped one at a time in a
  // sample of positions, and the length field.
  const size_t lists = size + resume::kHeaderSize;
  std::vector<size_t> positions;
  for (size_t at = lists; at < partial.size(); at += 5) positions.push_back(at);
  positions.push_back(partial.size() - 1);
  int n = 0;
  for (size_t at : positions) {
    std::vector<uint8_t> damaged = partial;
    damaged[at] ^= 0x41;
    const std::string name = "d" + std::to_string(n++) + ".bin";
    kovtest::WriteNativeFile(Native(name + ".wmd!"), damaged);
    id = Create(Fault(object), name, 2);
    ASSERT_GT(id, 0);
    EXPECT_EQ(engine_->StartTask(id), 0);
    ASSERT_TRUE(recorder_.WaitForState(id, kTaskCompleted)) << at;
    EXPECT_EQ(ReadNativeFile(Native(name)), PatternBytes(size, 11)) << "byte " << at << " flipped";
    EXPECT_EQ(engine_->DeleteTask(id, 0), 0);
  }
}

// A write that fails (a full disk, a failing device) ends the attempt: the
// owner hears why, nothing runs on, and the data written so far stays
// resumable; a later task completes the file exactly.
TEST_F(Faults, FailedWritesEndTheAttemptAndResumeExactly) {
  if (!platform::testing::FileFaultsSupported())
    GTEST_SKIP() << "fault injection is a switch of the Linux side of the platform layer";
  platform::testing::FileFaultScope faults;
  const uint32_t size = 60000;
  struct Case {
    const char* what;
    uint32_t after, error;
    int32_t reported;
  } cases[] = {
      {"disk full at the first write", 0, platform::err::kDiskFull, kHttpErrDiskSpace},
      {"disk full later", 7, platform::err::kDiskFull, kHttpErrDiskSpace},
      {"quota reached", 12, platform::err::kHandleDiskFull, kHttpErrDiskSpace},
      {"device error", 3, 1117, kHttpErrWriteFile},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "w" + std::to_string(n++) + ".bin";
    const std::string object = Gen(size, 12, "trickle=4096:5");
    int32_t id = Create(Fault(object), name, 2);
    ASSERT_GT(id, 0) << c.what;
    platform::testing::FailFileOperation(platform::testing::FileOp::kWriteAt, c.after, c.error, UINT32_MAX,
                                         name + ".wmd!");
    EXPECT_EQ(engine_->StartTask(id), 0);
    ASSERT_TRUE(recorder_.WaitForState(id, kTaskStopped, -1, 30000)) << c.what;
    EXPECT_TRUE(ErrorNoted(id, c.reported)) << c.what;
    EXPECT_FALSE(Exists(name)) << c.what;
    const size_t before = recorder_.Notes().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_FALSE(EverRunningAfter(id, before)) << c.what;
    EXPECT_EQ(engine_->DeleteTask(id, 0), 0);
    platform::testing::ClearFileFaults();
    id = Create(Fault(object), name, 2);
    ASSERT_GT(id, 0);
    EXPECT_EQ(engine_->StartTask(id), 0);
    ASSERT_TRUE(recorder_.WaitForState(id, kTaskCompleted)) << c.what;
    EXPECT_EQ(ReadNativeFile(Native(name)), PatternBytes(size, 12)) << c.what;
  }

  // Cutting the record off fails: no completion, the record stays.
  int32_t id = Create(Fault(Gen(5000, 13)), "cut.bin", 2);
  ASSERT_GT(id, 0);
  platform::testing::FailFileOperation(platform::testing::FileOp::kSetEnd, 0, 1117, 1, "cut.bin");
  EXPECT_EQ(engine_->StartTask(id), 0);
  ASSERT_TRUE(recorder_.WaitForState(id, kTaskStopped));
  EXPECT_TRUE(ErrorNoted(id, kHttpErrCompleteFile));
  EXPECT_FALSE(Exists("cut.bin"));
  resume::Record record;
  EXPECT_EQ(dltest::ReadRecordOf(Native("cut.bin.wmd!"), &record), resume::RecordState::kValid);
}

// A link planted at the partial file's name is never followed.
TEST_F(Faults, ALinkAtThePartialNameIsNotFollowed) {
  if (kovtest::UnderWine()) GTEST_SKIP() << "symbolic links are made on the Linux side only";
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
  const std::vector<uint8_t> precious = PatternBytes(5000, 14);
  kovtest::WriteNativeFile(Native("precious.bin"), precious);
  std::filesystem::create_symlink(Native("precious.bin"), Native("linked.bin.wmd!"));
  int32_t id = Create(Fault(Gen(20000, 15)), "linked.bin", 2);
  EXPECT_EQ(id, static_cast<int32_t>(kHttpErrCreateFile));
  EXPECT_EQ(ReadNativeFile(Native("precious.bin")), precious);
#endif
}

// What goes on the wire: each worker's Range line, and the same cache
// behaviour for the size query and the transfer of one connection.
TEST_F(Faults, RequestsOnTheWire) {
  Control("/reset?key=wire2");
  int32_t id = Create(Fault(Gen(10000, 16, "key=wire2")), "wire2.bin", 2);
  ASSERT_GT(id, 0);
  EXPECT_EQ(engine_->StartTask(id), 0);
  ASSERT_TRUE(recorder_.WaitForState(id, kTaskCompleted));
  const std::string requests = Control("/requests?key=wire2");
  EXPECT_NE(requests.find("\r\nRange: bytes=0-5000\r\n"), std::string::npos) << requests;
  EXPECT_NE(requests.find("\r\nRange: bytes=5000-10000\r\n"), std::string::npos) << requests;
  EXPECT_NE(requests.find("\r\nConection:Keep-Alive\r\n"), std::string::npos) << requests;

  Control("/reset?key=wire1");
  id = Create(Fault(Gen(10000, 16, "key=wire1")), "wire1.bin", 1);
  ASSERT_GT(id, 0);
  EXPECT_EQ(engine_->StartTask(id), 0);
  ASSERT_TRUE(recorder_.WaitForState(id, kTaskCompleted));
  const std::string both = Control("/requests?key=wire1");
  const size_t split = both.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  auto cacheLines = [](std::string head) {
    std::set<std::string> lines;
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
      at += 2;
      std::string line = head.substr(at, head.find("\r\n", at) - at);
      std::string lower = line;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower.rfind("cache-control", 0) == 0 || lower.rfind("pragma", 0) == 0) lines.insert(lower);
    }
    return lines;
  };
  EXPECT_EQ(cacheLines(both.substr(0, split + 4)), cacheLines(both.substr(split + 4))) << both;
}

}  // namespace
