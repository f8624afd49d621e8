// Helpers of the download engine's integration suites: a notification
// recorder, an engine with its own folder, waiting with time-outs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpDownload.h"
#include "ResumeRecord.h"
#include "test_support.h"

namespace dltest {

constexpr int kWaitMs = 90000;  // generous: restarts take 20 ticks

// Polls the condition until it holds or the time runs out.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct Note {
  int32_t task, index, kind, value, extra;
};

// Collects the engine's notifications (they arrive on the task threads).
class Recorder {
 public:
  static int32_t Callback(int32_t task, int32_t index, int32_t kind, int32_t value, int32_t extra, void* user) {
    auto* self = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->notes_.push_back({task, index, kind, value, extra});
    self->changed_.notify_all();
    return 0;
  }
  std::vector<Note> Notes() {
    std::lock_guard<std::mutex> guard(mutex_);
    return notes_;
  }
  // Waits for a notification that matches.
  bool WaitFor(const std::function<bool(const Note&)>& match, int timeoutMs = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const Note& n : notes_)
        if (match(n)) return true;
      return false;
    });
  }
  bool WaitForState(int32_t task, uint32_t state, int32_t index = -1, int timeoutMs = kWaitMs) {
    return WaitFor([=](const Note& n) {
      return n.task == task && n.index == index && n.kind == kNotifyState && n.value == static_cast<int32_t>(state);
    }, timeoutMs);
  }
  // The states a task went through, in order.
  std::vector<int32_t> States(int32_t task) {
    std::vector<int32_t> states;
    for (const Note& n : Notes())
      if (n.task == task && n.index == -1 && n.kind == kNotifyState) states.push_back(n.value);
    return states;
  }
  int32_t LastProgress(int32_t task) {
    int32_t last = -1;
    for (const Note& n : Notes())
      if (n.task == task && n.index == -1 && n.kind == kNotifyProgress) last = n.value;
    return last;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Note> notes_;
};

// Body bytes the fault server has sent for a key (once no answer is still
// being sent), and forgetting them.
uint64_t FaultBytes(const kovtest::Servers& servers, const std::string& key);
void FaultReset(const kovtest::Servers& servers, const std::string& key);

// An engine configured for the test, with its own prefix root and folder.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    servers_ = kovtest::Servers::Get(&why);
    ASSERT_NE(servers_, nullptr) << why;
    engine_ = CreateHttpDownload();
    ASSERT_EQ(engine_->Initialize(), 0);
    Configure(16, 2, 0);
  }
  void TearDown() override { engine_.reset(); }

  void Configure(uint32_t maxRunning, uint32_t maxThreads, uint32_t single) {
    HttpDownloadConfig config{maxRunning, maxThreads, &Recorder::Callback, &recorder_, single};
    ASSERT_EQ(engine_->SetConfig(&config), 0);
  }
  // A target in the test's folder: the Windows path the engine takes, and
  // the host path the test reads.
  std::string Target(const std::string& name) const { return dir_.windows() + "\\" + name; }
  std::string Native(const std::string& name) const { return dir_.Native(name); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Native(name)); }

  std::string Fault(const std::string& path) const { return servers_->FaultUrl(path); }
  uint64_t FaultBytes(const std::string& key) const;
  void FaultReset(const std::string& key) const;

  // Creates, starts and waits for the completion of a download; returns the id.
  int32_t Download(const std::string& url, const std::string& name, uint32_t threads, int overwrite = 0) {
    int32_t id = engine_->CreateTask(url.c_str(), Target(name).c_str(), threads, overwrite, 80, nullptr, nullptr);
    EXPECT_GT(id, 0) << url;
    if (id <= 0) return id;
    engine_->StartTask(id);
    EXPECT_TRUE(recorder_.WaitForState(id, kTaskCompleted)) << url;
    return id;
  }

  const kovtest::Servers* servers_ = nullptr;
  kovtest::ScopedKovRoot root_;
  kovtest::TempDir dir_;
  Recorder recorder_;
  std::unique_ptr<IHttpDownloadIF> engine_;
};

inline uint64_t EngineTest::FaultBytes(const std::string& key) const { return dltest::FaultBytes(*servers_, key); }
inline void EngineTest::FaultReset(const std::string& key) const { dltest::FaultReset(*servers_, key); }

// A fault-server resource: byte i is PatternByte(i, seed).
inline std::string Gen(uint32_t size, uint32_t seed, const std::string& options = "") {
  std::string url = "/gen/" + std::to_string(size) + "?seed=" + std::to_string(seed);
  if (!options.empty()) url += "&" + options;
  return url;
}

// The resume record of a temporary file, read back (only its header when
// withLists is false: a stream task's slots are no file task's plan).
inline resume::RecordState ReadRecordOf(const std::string& nativePath, resume::Record* record,
                                        bool withLists = true) {
  std::vector<uint8_t> bytes = kovtest::ReadNativeFile(nativePath);
  auto read = [&bytes](uint64_t offset, void* buffer, uint32_t size) {
    if (offset + size > bytes.size()) return false;
    std::memcpy(buffer, bytes.data() + offset, size);
    return true;
  };
  return resume::ReadRecord(bytes.size(), read, withLists, record);
}

// Finished bytes a record describes.
inline uint64_t RecordTotal(const resume::Record& record) {
  uint64_t total = record.finishedBase;
  for (auto& list : record.lists)
    for (auto& s : list) total += s.finished;
  return total;
}

}  // namespace dltest
