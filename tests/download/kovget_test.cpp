// kovget as a user runs it: exit codes, messages, interruption and resuming.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine_support.h"
#include "process.h"
#include "test_support.h"

namespace {

using dltest::Gen;
using kovtest::PatternBytes;
using kovtest::ReadNativeFile;
using kovtest::ReadNativeText;

// Fixture that runs the built kovget program as a child process inside a fresh temporary folder,
// with the test servers available through servers_; root_ and dir_ are set up with each test and
// removed after it.
class Kovget : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test dereferences servers_, so it must be non-null once SetUp returns.
    KOV_REQUIRE_SERVERS_IN(servers_);
  }

  // Starts kovget with stdout and stderr going to files in the test folder.
  bool Spawn(kovtest::Process& p, const std::vector<std::string>& args) {
    return p.Start(kovtest::BuildPath(KOVGET_PATH), args, dir_.Native("stdout.txt"), dir_.Native("stderr.txt"));
  }
  // Returns the child's exit status, or -1 if it could not be started, which no tested exit code
  // uses.
  int Run(const std::vector<std::string>& args) {
    kovtest::Process p;
    if (!Spawn(p, args)) return -1;
    return p.Wait();
  }
  std::string Err() { return ReadNativeText(dir_.Native("stderr.txt")); }
  std::string Out() { return ReadNativeText(dir_.Native("stdout.txt")); }

  // Fault URLs go to the test fault server; the key helpers read and clear the byte count that
  // server keeps for one key, so a test can tell how much a run fetched.
  std::string Fault(const std::string& path) const { return servers_->FaultUrl(path); }
  uint64_t FaultBytes(const std::string& key) { return dltest::FaultBytes(*servers_, key); }
  void FaultReset(const std::string& key) { dltest::FaultReset(*servers_, key); }
  // Waits until the partial file's record counts some bytes.
  bool WaitForPartial(const std::string& name) {
    return dltest::WaitUntil([&] {
      // kovget keeps the unfinished download as the target name plus ".wmd!", with its resume
      // record inside; a valid record with a nonzero total means some bytes have already been
      // written.
      resume::Record record;
      return dltest::ReadRecordOf(dir_.Native(name + ".wmd!"), &record) == resume::RecordState::kValid &&
             dltest::RecordTotal(record) > 0;
    });
  }

  // Starts null, so a test that runs without servers fails at once instead of using a stale
  // pointer.
  const kovtest::Servers* servers_ = nullptr;
  kovtest::ScopedKovRoot root_;
  kovtest::TempDir dir_;
};

// A bad command line exits with 2 and prints a "kovget: " message on stderr; --help exits with 0
// and prints usage on stdout.
TEST_F(Kovget, UsageErrors) {
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(Out().find("usage: kovget [--connections N]"), std::string::npos);
  // In order: no arguments, URL without target, zero connections, non-numeric connections,
  // negative give-up time, unknown option, an https URL, a URL with no object path, and three
  // positional arguments.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"http://127.0.0.1/x"},
      {"--connections", "0", "http://127.0.0.1/x", "t"},
      {"--connections", "many", "http://127.0.0.1/x", "t"},
      {"--give-up-after", "-1", "http://127.0.0.1/x", "t"},
      {"--frobnicate", "http://127.0.0.1/x", "t"},
      {"https://127.0.0.1/x", "t"},
      {"http://127.0.0.1", "t"},
      {"a", "b", "c"},
  };
  for (const auto& args : bad) {
    // Labels a failure with its first argument, or "(none)" for the empty case.
    EXPECT_EQ(Run(args), 2) << (args.empty() ? std::string("(none)") : args[0]);
    EXPECT_NE(Err().find("kovget: "), std::string::npos);
  }
}

TEST_F(Kovget, DownloadsAndReportsCompleteTargets) {
  // 1000003 bytes does not split evenly over three connections, so the last share differs from the
  // others.
  const std::vector<uint8_t> content = PatternBytes(1000003, 17);
  const std::string url = servers_->NginxUrl(servers_->PutFile("kovget/a.bin", content));
  const std::string target = dir_.Native("a.bin");
  for (const char* connections : {"1", "3"}) {
    // Removed before each run so the second run downloads again instead of finding the file
    // complete.
    std::filesystem::remove(target);
    ASSERT_EQ(Run({"--connections", connections, url, target}), 0) << Err();
    EXPECT_EQ(ReadNativeFile(target), content);
    EXPECT_NE(Err().find("kovget: saved " + target), std::string::npos) << Err();
  }
  // A third run on the finished target fetches nothing, still exits with 0 and says so.
  ASSERT_EQ(Run({url, target}), 0) << Err();
  EXPECT_NE(Err().find("is complete already"), std::string::npos) << Err();
  // --log writes the engine's log next to the given name.
  ASSERT_EQ(Run({"--overwrite", "--connections", "2", "--log", dir_.Native("k.log"), url, target}), 0) << Err();
  // The log name gets a suffix before its extension, as k.log becomes k_<number>.log, so the test
  // looks for any file starting with "k_".
  bool logged = false;
  for (auto& entry : std::filesystem::directory_iterator(dir_.native()))
    if (entry.path().filename().string().rfind("k_", 0) == 0) logged = true;
  EXPECT_TRUE(logged);
}

// Each failure exits with 1 and names its cause on stderr.
TEST_F(Kovget, FailuresExitWithOne) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"404", {Fault("/missing.bin"), dir_.Native("m.bin")}, "did not give the file's size"},
      {"refused", {"http://127.0.0.1:1/x.bin", dir_.Native("m.bin")}, "cannot reach the server"},
      {"missing folder", {Fault(Gen(10, 1)), dir_.Native("no/such/dir/m.bin")}, "does not exist"},
      {"target is a folder", {Fault(Gen(10, 1)), dir_.native()}, "is a folder"},
      {"no progress", {"--give-up-after", "2", "--connections", "2", Fault(Gen(100000, 1, "stall=100")),
                       dir_.Native("s.bin")}, "no progress for 2 s, giving up"},
  };
  // All cases share one fixture folder, so the message check reads the stderr file of the run just
  // made.
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), 1) << c.what;
    EXPECT_NE(Err().find(c.message), std::string::npos) << c.what << ": " << Err();
  }
  // None of the failing runs that aim at m.bin may leave the file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_.Native("m.bin")));
}

TEST_F(Kovget, InterruptKeepsThePartialFileAndTheNextRunResumes) {
#ifdef _WIN32
  GTEST_SKIP() << "a test program cannot send Ctrl-C to one child process on Windows";
#endif
  const uint32_t size = 2000000, seed = 23;
  // Trickle slows the server's sending so the download is still running when the test interrupts
  // it.
  const std::string url = Fault(Gen(size, seed, "trickle=4096:20"));
  const std::string target = dir_.Native("i.bin");
  kovtest::Process p;
  ASSERT_TRUE(Spawn(p, {"--connections", "2", url, target}));
  // Waits for real progress; interrupting earlier would leave nothing to resume.
  ASSERT_TRUE(WaitForPartial("i.bin"));
  ASSERT_TRUE(p.Interrupt());
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_NE(Err().find("run the same command again to resume"), std::string::npos) << Err();
  // An interrupted run leaves the target absent and only the partial file, which the second run
  // below resumes from.
  EXPECT_FALSE(std::filesystem::exists(target));
  ASSERT_TRUE(std::filesystem::exists(target + ".wmd!"));

  ASSERT_EQ(Run({"--connections", "2", url, target}), 0) << Err();
  EXPECT_NE(Err().find("kovget: resuming at"), std::string::npos) << Err();
  EXPECT_EQ(ReadNativeFile(target), PatternBytes(size, seed));
}

// Killed at a random moment of a multi-connection download, run again: the
// result is the source, and the second run fetched less than the whole.
TEST_F(Kovget, KilledAndRunAgain) {
  const uint32_t size = 2000000, seed = 29;
  std::mt19937 random(std::random_device{}());
  // A random key keeps this run's byte count apart from counts left by other runs on the same
  // fault server.
  const std::string key = "kill9-" + std::to_string(random());
  const std::string url = Fault(Gen(size, seed, "key=" + key + "&trickle=4096:20"));
  const std::string target = dir_.Native("k.bin");
  kovtest::Process p;
  ASSERT_TRUE(Spawn(p, {"--connections", "4", url, target}));
  ASSERT_TRUE(WaitForPartial("k.bin"));
  // Kills at a random point up to 400 ms after the first recorded bytes, so repeated runs stop the
  // workers at different offsets.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
  p.Kill();
  EXPECT_EQ(p.Wait(), kovtest::Process::kKilled);
  // Clears the key's count so FaultBytes below measures only the second run.
  FaultReset(key);

  ASSERT_EQ(Run({"--connections", "4", url, target}), 0) << Err();
  EXPECT_EQ(ReadNativeFile(target), PatternBytes(size, seed));
  // Fetching fewer than size bytes shows the second run resumed instead of starting over.
  EXPECT_LT(FaultBytes(key), size);
  // A finished download leaves no partial file behind.
  EXPECT_FALSE(std::filesystem::exists(target + ".wmd!"));
}

}  // namespace
