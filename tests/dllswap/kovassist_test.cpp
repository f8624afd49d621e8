// kovassist: the swap with file operations that fail on purpose (in this
// process), and the program as it runs on a machine: a registration written
// here in the control's form, a folder with the registered DLL and a signed
// (or unsigned, or damaged) new copy beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AutomationIds.h"
#include "KovAssist.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/thread.h"
#include "process.h"
#include "test_support.h"
#include "trust_fixture.h"

namespace {

using kovassist::Outcome;

std::string FixtureFile(const std::string& name) {
  return kovtest::BuildPath(std::string(KOV_TRUST_FIXTURES) + "/" + name);
}
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// ---------------------------------------------------------------------------
// The swap, with failures injected
// ---------------------------------------------------------------------------

// Real files; an operation listed in failures fails (as often as its count
// says, -1: always) without being done.
class FaultyFiles : public kovassist::SwapFiles {
 public:
  std::map<std::string, int> failures;  // "delete aside", "rename new", ...
  std::vector<uint32_t> waits;
  std::string dll, aside, newCopy;

  bool Delete(const std::string& path) override { return !Fails("delete", path) && SwapFiles::Delete(path); }
  bool Rename(const std::string& from, const std::string& to) override {
    return !Fails("rename", from) && SwapFiles::Rename(from, to);
  }
  bool Replace(const std::string& from, const std::string& to) override {
    return !Fails("replace", from) && SwapFiles::Replace(from, to);
  }
  bool Verify(const std::string&) override { return !Fails("verify", newCopy); }
  void Wait(uint32_t ms) override { waits.push_back(ms); }

 private:
  bool Fails(const std::string& op, const std::string& path) {
    const std::string which = path == aside ? "aside" : path == newCopy ? "new" : path == dll ? "dll" : "?";
    auto it = failures.find(op + " " + which);
    if (it == failures.end() || it->second == 0) return false;
    if (it->second > 0) --it->second;
    return true;
  }
};

class Swap : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.dll = dir_.windows() + "\\Automation.dll";
    files_.aside = files_.dll + ".old";
    files_.newCopy = dir_.windows() + "\\\\KOVInstaller.kov";
    kovtest::WriteNativeFile(dir_.Native("Automation.dll"), Bytes("old"));
    kovtest::WriteNativeFile(dir_.Native("KOVInstaller.kov"), Bytes("new"));
  }
  // The folder's files and their contents.
  std::map<std::string, std::string> Folder() {
    std::vector<platform::DirEntry> entries;
    EXPECT_TRUE(platform::ListDirectory(dir_.windows(), &entries));
    std::map<std::string, std::string> files;
    for (const auto& e : entries) files[e.name] = kovtest::ReadNativeText(dir_.Native(e.name));
    return files;
  }
  kovtest::ScopedKovRoot root_;
  kovtest::TempDir dir_;
  FaultyFiles files_;
};

const std::map<std::string, std::string> kUnchanged = {{"Automation.dll", "old"}, {"KOVInstaller.kov", "new"}};
const std::map<std::string, std::string> kSwapped = {{"Automation.dll", "new"}};

TEST_F(Swap, OldDllInUseUntilTheFourthTry) {
  // Moved aside but not removable: still loaded. Put back, waited for.
  files_.failures["delete aside"] = 3;
  EXPECT_EQ(kovassist::SwapIn(files_.dll, files_, 7), Outcome::kSwapped);
  EXPECT_EQ(files_.waits, (std::vector<uint32_t>{7, 7, 7}));
  EXPECT_EQ(Folder(), kSwapped);
}

TEST_F(Swap, EveryTryFails) {
  struct Case {
    const char* failure;
    size_t waits;  // 2000 ms each, as for a DLL in use
  } cases[] = {
      {"replace dll", 20},   // the DLL cannot even be moved (open without delete sharing)
      {"delete aside", 20},  // moved, but loaded: put back each time
      {"rename new", 0},     // the new copy cannot move in: the old DLL goes back, no wait
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    SetUp();
    files_.waits.clear();
    files_.failures = {{c.failure, -1}};
    EXPECT_EQ(kovassist::SwapIn(files_.dll, files_), Outcome::kGaveUp);
    EXPECT_EQ(files_.waits, std::vector<uint32_t>(c.waits, kovassist::kRetryWait));
    EXPECT_EQ(Folder(), kUnchanged);
  }
}

TEST_F(Swap, APathThatCannotBePutBackKeepsADll) {
  // The old DLL cannot be removed and then not moved back either: the new
  // one stays at the registered path instead of leaving it empty.
  files_.failures = {{"delete aside", -1}, {"rename aside", -1}};
  EXPECT_EQ(kovassist::SwapIn(files_.dll, files_), Outcome::kSwapped);
  EXPECT_EQ(Folder(), (std::map<std::string, std::string>{{"Automation.dll", "new"}, {"Automation.dll.old", "old"}}));
}

TEST_F(Swap, NothingHappensWithoutAVerifiedNewCopy) {
  files_.failures = {{"verify new", -1}};
  EXPECT_EQ(kovassist::SwapIn(files_.dll, files_), Outcome::kNotVerified);
  EXPECT_EQ(Folder(), kUnchanged);
  platform::DeleteFile(files_.newCopy);
  EXPECT_EQ(kovassist::SwapIn(files_.dll, files_), Outcome::kNoNewCopy);
}

TEST(RegisteredPath, OnlyAbsolutePathsToAFile) {
  struct Case {
    const char* path;
    bool usable;
  } cases[] = {
      {"C:\\Program Files\\KOV\\Automation.dll", true},
      {"c:/windows/system32/Automation.dll", true},
      {"\\\\server\\share\\Automation.dll", true},
      {"\\\\server\\Automation.dll", false},
      {"Automation.dll", false},
      {"KOV\\Automation.dll", false},
      {"\\KOV\\Automation.dll", false},       // no drive: wherever the current drive is
      {"C:Automation.dll", false},            // the drive's current folder
      {"C:\\KOV\\..\\Automation.dll", false},  // the folder named is not the DLL's
      {"C:\\KOV\\.\\Automation.dll", false},
      {"C:\\KOV\\", false},
      {"C:\\KOV\\Automation.dll:stream", false},
      {"C:\\KOV\\Auto*.dll", false},
      {"\\\\?\\C:\\KOV\\Automation.dll", false},
      {"\\\\.\\pipe\\Automation.dll", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(kovassist::IsUsablePath(c.path), c.usable) << c.path;
}

// ---------------------------------------------------------------------------
// The program
// ---------------------------------------------------------------------------

const std::string kClassKey = std::string("CLSID\\") + kov::automation::kClsid;

void SetDword(platform::reg::HKey root, const char* subKey, const char* name, uint32_t value) {
  platform::reg::HKey key = nullptr;
  ASSERT_EQ(platform::reg::CreateKey(root, subKey, platform::reg::kKeyAllAccess, &key), 0);
  ASSERT_EQ(platform::reg::SetValue(key, name, platform::reg::kDword, &value, sizeof value), 0);
  platform::reg::CloseKey(key);
}

class Kovassist : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KOV_HAVE_TRUST_FIXTURES) GTEST_SKIP() << "no mingw-w64 compiler, openssl or osslsigncode to make the fixtures";
    Clean();
    trusted_ = std::make_unique<kovtest::ScopedTrustedRoot>(FixtureFile("ca.pem"), FixtureFile("ca.der"));
    ASSERT_TRUE(trusted_->ok());
    kovtest::SetMachineTrustedSigners("KOV Test Signer");
    signed_ = kovtest::ReadNativeFile(FixtureFile("signed-x86_64.dll"));
    old_ = Bytes("the old control");
    dll_ = dir_.windows() + "\\Automation.dll";
  }
  void TearDown() override { Clean(); }
  static void Clean() {
    platform::reg::DeleteTree(platform::reg::ClassesRoot(), kClassKey.c_str());
    platform::reg::DeleteTree(platform::reg::LocalMachine(), kovassist::kTestSettingsKey);
    kovtest::SetMachineTrustedSigners("");
  }

  // The class key as the control's registration writes it.
  void Register(const std::string& path, uint32_t type = platform::reg::kSz) {
    platform::reg::HKey key = nullptr;
    ASSERT_EQ(platform::reg::CreateKey(platform::reg::ClassesRoot(), (kClassKey + "\\InprocServer32").c_str(),
                                       platform::reg::kKeyAllAccess, &key),
              0);
    ASSERT_EQ(platform::reg::SetValue(key, nullptr, type, path.c_str(), static_cast<uint32_t>(path.size() + 1)), 0);
    ASSERT_EQ(platform::reg::SetValue(key, "ThreadingModel", platform::reg::kSz, "Apartment", 10), 0);
    platform::reg::CloseKey(key);
  }
  void PutFiles(const std::vector<uint8_t>& newCopy, bool withOld = true) {
    if (withOld) kovtest::WriteNativeFile(dir_.Native("Automation.dll"), old_);
    kovtest::WriteNativeFile(dir_.Native("KOVInstaller.kov"), newCopy);
  }
  // Runs the program to its end; it exits with -1 on every path.
  void RunKovassist() {
    const kovtest::ProcessResult result = kovtest::RunProgram(KOVASSIST_PATH, {"ignored", "--arguments"});
#ifdef _WIN32
    EXPECT_EQ(result.status, -1);
#else
    EXPECT_EQ(result.status, 255);
#endif
  }
  void ExpectSwapped() {
    EXPECT_EQ(kovtest::ReadNativeFile(dir_.Native("Automation.dll")), signed_);
    EXPECT_FALSE(platform::PathExists(dir_.windows() + "\\KOVInstaller.kov"));
    EXPECT_FALSE(platform::PathExists(dll_ + ".old"));
  }
  void ExpectUnchanged(const std::vector<uint8_t>& newCopy) {
    EXPECT_EQ(kovtest::ReadNativeFile(dir_.Native("Automation.dll")), old_);
    EXPECT_EQ(kovtest::ReadNativeFile(dir_.Native("KOVInstaller.kov")), newCopy);
    EXPECT_FALSE(platform::PathExists(dll_ + ".old"));
  }

  kovtest::ScopedKovRoot root_;
  kovtest::TempDir dir_;
  std::unique_ptr<kovtest::ScopedTrustedRoot> trusted_;
  std::vector<uint8_t> signed_, old_;
  std::string dll_;
};

TEST_F(Kovassist, SwapsASignedNewCopyIn) {
  std::string forward = dll_;
  for (char& c : forward) c = c == '\\' ? '/' : c;
  struct Case {
    std::string registered;
    bool withOld;
  } cases[] = {
      {dll_, true},
      {forward, true},  // the folder ends at the last "/"
      {dll_, false},    // no old DLL: the new copy moves in on the first try
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registered + (c.withOld ? "" : " without the old DLL"));
    Register(c.registered);
    PutFiles(signed_, c.withOld);
    RunKovassist();
    ExpectSwapped();
  }
}

TEST_F(Kovassist, RefusesWhatDoesNotVerify) {
  std::vector<uint8_t> tampered = signed_;
  tampered[tampered.size() / 3] ^= 0x01;
  struct Case {
    const char* what;
    std::vector<uint8_t> newCopy;
    const char* signers;
    const char* wineDiffers = nullptr;
  } cases[] = {
      {"unsigned", kovtest::ReadNativeFile(FixtureFile("unsigned-x86_64.dll")), "KOV Test Signer"},
      {"changed after signing", tampered, "KOV Test Signer"},
      {"under another root", kovtest::ReadNativeFile(FixtureFile("rogue-x86_64.dll")), "KOV Test Signer",
       kovtest::kWineTrustsAnyRoot},
      {"by a signer not trusted", signed_, "Someone Else"},
  };
  Register(dll_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.wineDiffers && kovtest::UnderWine()) {
      std::printf("skipped under Wine: %s\n", c.wineDiffers);
      continue;
    }
    kovtest::SetMachineTrustedSigners(c.signers);
    PutFiles(c.newCopy);
    RunKovassist();
    ExpectUnchanged(c.newCopy);
  }
}

TEST_F(Kovassist, RefusesAPathThatIsNotAbsolute) {
  // Both name the test's folder, one through the current drive, one through
  // a folder beside it; used as they stand they would swap.
  std::string noDrive = dll_.substr(2);
  const std::string parent = dll_.substr(0, dll_.rfind('\\'));
  const std::string dotDot = parent + "\\..\\" + parent.substr(parent.rfind('\\') + 1) + "\\Automation.dll";
  for (const std::string& path : {noDrive, dotDot}) {
    SCOPED_TRACE(path);
    Register(path);
    PutFiles(signed_);
    RunKovassist();
    ExpectUnchanged(signed_);
  }
}

TEST_F(Kovassist, ASecondInstanceExitsAtOnce) {
  bool existed = true;
  auto running = platform::NamedMutex::Create(kovassist::kMutexName, &existed);
  ASSERT_TRUE(running);
  ASSERT_FALSE(existed);
  Register(dll_);
  PutFiles(signed_);
  RunKovassist();
  ExpectUnchanged(signed_);
  running.reset();
  RunKovassist();
  ExpectSwapped();
}

TEST_F(Kovassist, GivesUpWhileTheDllIsInUse) {
  SetDword(platform::reg::LocalMachine(), kovassist::kTestSettingsKey, kovassist::kTestRetryWaitValue, 20);
  Register(dll_);
  PutFiles(signed_);
  {
#ifdef _WIN32
    // Open without delete sharing: it can be neither moved nor deleted.
    platform::File held = platform::File::Open(dll_, platform::kAccessRead, platform::kShareRead,
                                               platform::Disposition::kOpenExisting);
    ASSERT_TRUE(held.IsOpen());
#else
    // Linux lets anyone move or delete an open file: the DLL's path is a
    // folder with a file in it instead, which moves but cannot be deleted.
    platform::DeleteFile(dll_);
    ASSERT_TRUE(platform::CreateDirectory(dll_));
    kovtest::WriteNativeFile(dir_.Native("Automation.dll/inside"), old_);
#endif
    RunKovassist();
  }
  EXPECT_EQ(kovtest::ReadNativeFile(dir_.Native("KOVInstaller.kov")), signed_);
  EXPECT_FALSE(platform::PathExists(dll_ + ".old"));
#ifdef _WIN32
  EXPECT_EQ(kovtest::ReadNativeFile(dir_.Native("Automation.dll")), old_);
#else
  EXPECT_EQ(kovtest::ReadNativeFile(dir_.Native("Automation.dll/inside")), old_);
#endif
}

// What regsvr32 writes for the real update control is what kovassist reads:
// the registered Automation.dll is swapped for the signed new copy beside it.
TEST_F(Kovassist, SwapsTheControlThatRegsvr32Registered) {
#ifndef _WIN32
  GTEST_SKIP() << "regsvr32 and the control's own registration are Windows programs";
#else
  const std::vector<uint8_t> control = kovtest::ReadNativeFile(kovtest::BuildPath(AUTOMATION_DLL));
  ASSERT_FALSE(control.empty());
  kovtest::WriteNativeFile(dir_.Native("Automation.dll"), control);
  const std::string regsvr32 = platform::GetSystemDirectory() + "\\regsvr32.exe";
  ASSERT_EQ(kovtest::RunProgram(regsvr32, {"/s", dll_}).status, 0);
  PutFiles(signed_, false);
  RunKovassist();
  EXPECT_EQ(kovtest::ReadNativeFile(dir_.Native("Automation.dll")), signed_);
  EXPECT_FALSE(platform::PathExists(dir_.windows() + "\\KOVInstaller.kov"));
  // The control goes back in place to remove its own registration.
  kovtest::WriteNativeFile(dir_.Native("Automation.dll"), control);
  EXPECT_EQ(kovtest::RunProgram(regsvr32, {"/u", "/s", dll_}).status, 0);
#endif
}

}  // namespace
