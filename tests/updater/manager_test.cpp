// The download manager against the local servers: the messages it posts to
// the control's window, the running limit of the facade, and the
// notifications it drops.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FileDownloadManager.h"
#include "platform/messages.h"
#include "updater_support.h"

namespace {

using updtest::PumpUntil;

// One dispatched message: its id, and its lParam read as the entry it concerns. The lParam is null
// for the sentinel, which is posted with 0.
struct Posted {
  uint32_t message;
  CFileDwonloadInfo* entry;
};

// The message Drain posts to mark the end of whatever is already queued.
constexpr uint32_t kSentinel = platform::kWmUser + 1;

class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    KOV_REQUIRE_SERVERS_IN(servers_);
    // Every message the window dispatches is appended to posted_ in the order it arrives, and each
    // one returns 0.
    ASSERT_TRUE(window_.Create([this](uint32_t message, uintptr_t, intptr_t lParam) {
      posted_.push_back({message, reinterpret_cast<CFileDwonloadInfo*>(lParam)});
      return intptr_t{0};
    }));
    // The manager posts to this window, so the window has to exist before the manager is given its
    // handle.
    manager_ = std::make_unique<FileDownloadManager>();
    manager_->SetWindow(window_.Handle());
  }
  // The manager is released here, while the window and the other members still exist.
  void TearDown() override { manager_.reset(); }

  std::unique_ptr<CFileDwonloadInfo> Entry(const std::string& url, const std::string& name) {
    auto e = std::make_unique<CFileDwonloadInfo>();
    e->URL = url;
    // DownloadPath is in Windows form, inside the test's temporary folder.
    e->DownloadPath = dir_.windows() + "\\" + name;
    return e;
  }
  std::vector<uint32_t> MessagesFor(const CFileDwonloadInfo* entry) const {
    std::vector<uint32_t> out;
    for (const Posted& p : posted_)
      if (p.entry == entry) out.push_back(p.message);
    return out;
  }
  // Each comparison adds 1 when true and 0 when false.
  int Count(uint32_t message) const {
    int n = 0;
    for (const Posted& p : posted_) n += p.message == message;
    return n;
  }
  // Everything posted so far has been dispatched.
  void Drain() {
    // The sentinel is posted after anything already queued. Once PumpUntil sees it last in
    // posted_, the earlier posts have been dispatched, and pop_back removes it so counts stay
    // exact.
    platform::PostMessage(window_.Handle(), kSentinel, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !posted_.empty() && posted_.back().message == kSentinel; }));
    posted_.pop_back();
  }

  const kovtest::Servers* servers_ = nullptr;
  kovtest::ScopedKovRoot root_;
  kovtest::TempDir dir_;
  platform::MessageWindow window_;
  std::vector<Posted> posted_;
  std::unique_ptr<FileDownloadManager> manager_;
};

TEST_F(Manager, AFileCompleteOnDiskCompletesAtStartAndNotificationsAreFiltered) {
  const std::vector<uint8_t> content = kovtest::PatternBytes(5000, 9);
  const std::string url = servers_->NginxUrl(servers_->PutFile("updater/manager/complete.bin", content));
  auto entry = Entry(url, "complete.bin");
  // The whole file is already on disk before the download is added.
  kovtest::WriteNativeFile(dir_.Native("complete.bin"), content);

  // The return value is the number of tasks in the table after the add: 1 here, and i + 1 in the
  // running-limit test.
  EXPECT_EQ(manager_->AddDownload(entry.get(), 1, 0), 1);
  ASSERT_TRUE(PumpUntil([&] { return Count(WM_KOV_FILEDONE) == 1; }));
  Drain();
  // The size as progress, then the completion (with its own progress).
  EXPECT_EQ(MessagesFor(entry.get()), (std::vector<uint32_t>{WM_KOV_PROGRESS, WM_KOV_PROGRESS, WM_KOV_FILEDONE}));
  EXPECT_EQ(entry->Length, 5000);  // bytes from here on
  EXPECT_EQ(entry->downloaded.load(), 5000);

  // Only task events of tasks in the table count.
  const int32_t id = manager_->GetDownloadEngine()->GetTaskID(0);
  ASSERT_GT(id, 0);
  posted_.clear();
  // Of these six raw notifications, only two reach the window, and both are for this entry.
  FileDownloadManager::OnDownloadNotify(id + 1, -1, kNotifyState, kTaskCompleted, 0, manager_.get());
  FileDownloadManager::OnDownloadNotify(id, 1, kNotifyState, kTaskCompleted, 0, manager_.get());
  FileDownloadManager::OnDownloadNotify(id, -1, kNotifyError, kHttpErrSendRequest, 0, manager_.get());
  FileDownloadManager::OnDownloadNotify(id, -1, kNotifyState, kTaskWaiting, 0, manager_.get());
  FileDownloadManager::OnDownloadNotify(id, -1, kNotifyProgress, 777, 0, manager_.get());
  FileDownloadManager::OnDownloadNotify(id, -1, kNotifyState, kTaskStopped, 0, manager_.get());
  Drain();
  EXPECT_EQ(MessagesFor(entry.get()), (std::vector<uint32_t>{WM_KOV_PROGRESS, WM_KOV_FILEFAILED}));
  // Nothing was posted for any other entry: these two messages are all there is.
  EXPECT_EQ(posted_.size(), 2u);
  // The progress value of the notification is stored as downloaded.
  EXPECT_EQ(entry->downloaded.load(), 777);

  // Once the tasks are stopped and deleted nothing of theirs is posted.
  manager_->StopAllDownloads();
  // StopAllDownloads empties the table, so the old id no longer matches any task.
  EXPECT_EQ(manager_->GetTaskCount(), 0u);
  posted_.clear();
  FileDownloadManager::OnDownloadNotify(id, -1, kNotifyProgress, 5, 0, manager_.get());
  Drain();
  EXPECT_TRUE(posted_.empty());
}

TEST_F(Manager, ATaskThatCannotBeMadeFailsAtOnce) {
  auto missing = Entry(servers_->NginxUrl("/updater/manager/no-such-file.bin"), "missing.bin");
  auto refused = Entry(servers_->FaultUrl("/gen/100?status=500"), "refused.bin");
  // Both adds return 0 because neither task is kept. Each entry gets exactly one failure message.
  EXPECT_EQ(manager_->AddDownload(missing.get(), 1, 0), 0);
  EXPECT_EQ(manager_->AddDownload(refused.get(), 1, 0), 0);
  Drain();
  EXPECT_EQ(MessagesFor(missing.get()), (std::vector<uint32_t>{WM_KOV_FILEFAILED}));
  EXPECT_EQ(MessagesFor(refused.get()), (std::vector<uint32_t>{WM_KOV_FILEFAILED}));
  EXPECT_EQ(manager_->GetTaskCount(), 0u);
}

// Sixteen downloads run at once; the seventeenth waits in the facade and
// runs when one of them ends.
TEST_F(Manager, TheSeventeenthDownloadWaitsForARunningOne) {
  // The facade's limit. This many slow downloads fill every running slot.
  constexpr int kRunning = FileDownloadManager::kMaxRunningTasks;
  constexpr uint32_t kSize = 48 * 1024;
  std::vector<std::unique_ptr<CFileDwonloadInfo>> entries;
  IHttpDownloadIF* engine = manager_->GetDownloadEngine();
  for (int i = 0; i < kRunning; ++i) {
    // Slow enough that none ends before the seventeenth is added.
    const std::string url = servers_->FaultUrl("/gen/" + std::to_string(kSize) + "?seed=" + std::to_string(i) +
                                               "&trickle=8192:1000");
    entries.push_back(Entry(url, "f" + std::to_string(i)));
    ASSERT_EQ(manager_->AddDownload(entries.back().get(), 1, 0), i + 1);
  }
  // A start only asks the task's thread to run it: wait until all sixteen do.
  for (int i = 0; i < kRunning; ++i) {
    // GetTaskID takes an index into the table, in the order the tasks were added.
    const int32_t id = engine->GetTaskID(i);
    ASSERT_TRUE(PumpUntil([&] { return engine->GetTaskState(id) == static_cast<int32_t>(kTaskRunning); }));
  }
  entries.push_back(Entry(servers_->FaultUrl("/gen/" + std::to_string(kSize) + "?seed=99"), "f16"));
  ASSERT_EQ(manager_->AddDownload(entries.back().get(), 1, 0), kRunning + 1);
  // With every slot taken, the new task is left waiting instead of being started.
  EXPECT_EQ(engine->GetTaskState(engine->GetTaskID(kRunning)), static_cast<int32_t>(kTaskWaiting));

  // Waits until all kRunning + 1 files have ended; the last one could only start after a running
  // one finished.
  ASSERT_TRUE(PumpUntil([&] { return Count(WM_KOV_FILEDONE) == kRunning + 1; }));
  EXPECT_EQ(Count(WM_KOV_FILEFAILED), 0);
  for (int i = 0; i <= kRunning; ++i) {
    EXPECT_EQ(MessagesFor(entries[static_cast<size_t>(i)].get()).back(), WM_KOV_FILEDONE) << i;
    // Each file must hold the pattern for its own seed, with 99 for the one that waited, so no
    // download can have written another's data.
    EXPECT_EQ(kovtest::ReadNativeFile(dir_.Native("f" + std::to_string(i))),
              kovtest::PatternBytes(kSize, i == kRunning ? 99 : static_cast<uint32_t>(i)))
        << i;
  }
}

}  // namespace
