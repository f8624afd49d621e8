// Installing a download: moved into place, or unpacked beside it and then
// moved; a failure never leaves a half-written file at the installed path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "updater_support.h"

namespace {

namespace fs = std::filesystem;
using updtest::Bytes;

// Each test gets fresh folders from the control and a KeptMachineState built around it. Paths are
// composed in Windows form and turned into native ones only when a file is touched.
class Install : public ::testing::Test {
 protected:
  // SetupFolders runs before KeptMachineState is made, so the state object is built around a
  // control whose folders are already set up.
  void SetUp() override {
    control_.SetupFolders();
    kept_ = std::make_unique<updtest::KeptMachineState>(control_);
  }
  // Members are destroyed in reverse order of declaration, so control_ would go before kept_;
  // resetting kept_ here ends it while control_ is still alive.
  void TearDown() override { kept_.reset(); }

  // Plain concatenation: the folder string is joined to the name and no separator is added here.
  std::string Download(const std::string& name) const { return control_.m_downloadFolder + name; }
  std::string Local(const std::string& name) const { return control_.m_systemFolder + name; }
  static std::string Native(const std::string& windowsPath) { return platform::NativePath(windowsPath); }
  static void Write(const std::string& windowsPath, const std::vector<uint8_t>& bytes) {
    kovtest::WriteNativeFile(Native(windowsPath), bytes);
  }
  static std::vector<uint8_t> Read(const std::string& windowsPath) { return kovtest::ReadNativeFile(Native(windowsPath)); }
  static bool Exists(const std::string& windowsPath) { return fs::exists(Native(windowsPath)); }

  // Declared first, so it is constructed before control_ and destroyed after it and after kept_.
  kovtest::ScopedKovRoot root_;
  std::unique_ptr<updtest::KeptMachineState> kept_;
  CKOVInstaller control_;
};

TEST_F(Install, MoveReplacesTheInstalledFile) {
  Write(Download("a.dll"), Bytes("new"));
  Write(Local("a.dll"), Bytes("old"));
  EXPECT_TRUE(control_.InstallDownloadedFile(Local("a.dll"), Download("a.dll")));
  EXPECT_EQ(Read(Local("a.dll")), Bytes("new"));
  // Installing moves the file: once it is in place, the download is gone from the download folder.
  EXPECT_FALSE(Exists(Download("a.dll")));

  // The same path: nothing to move.
  Write(Download("same.dll"), Bytes("here"));
  // With the same path for both arguments the call still succeeds, and the file keeps its content.
  EXPECT_TRUE(control_.InstallDownloadedFile(Download("same.dll"), Download("same.dll")));
  EXPECT_EQ(Read(Download("same.dll")), Bytes("here"));

  // No download: the installed file stays as it was.
  EXPECT_FALSE(control_.InstallDownloadedFile(Local("a.dll"), Download("missing.dll")));
  // This is the content installed at the start of the test; the failed call left it untouched.
  EXPECT_EQ(Read(Local("a.dll")), Bytes("new"));
}

TEST_F(Install, UnpackingInstallsWholeFilesOrNothing) {
  const std::vector<uint8_t> source = kovtest::PatternBytes(300000, 5);
  const std::vector<uint8_t> packed = updtest::PackLzma(source);
  // The first half of the packed bytes: the header is whole, but the coded data ends early.
  std::vector<uint8_t> truncated(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
  std::vector<uint8_t> sizeZero = packed;
  // Bytes 5 to 12 are the LZMA header's eight-byte little-endian unpacked size, all set to zero
  // here.
  std::fill(sizeZero.begin() + 5, sizeZero.begin() + 13, 0);
  std::vector<uint8_t> sizeTooLarge = packed;
  const uint32_t claimed = static_cast<uint32_t>(source.size() + 1);
  // Writes the low four bytes of the size, least significant first: 300001 is 0x000493E1, stored
  // as E1 93 04 00. The upper four bytes keep their packed values.
  for (size_t i = 0; i < 4; ++i) sizeTooLarge[5 + i] = static_cast<uint8_t>(claimed >> (8 * i));

  enum Fault { kNone, kTmpIsFolder, kNoLocalFolder, kNoDownload };
  struct Case {
    const char* what;
    std::vector<uint8_t> download;
    Fault fault;
    bool installed;
  } cases[] = {
      {"packed file", packed, kNone, true},
      {"coded data cut short", truncated, kNone, false},
      {"header size 0", sizeZero, kNone, false},
      {"header size one more than the data", sizeTooLarge, kNone, false},
      {"not LZMA at all", Bytes("plain text, not packed"), kNone, false},
      {"the _tmp name is a folder", packed, kTmpIsFolder, false},
      {"the installed file's folder is missing", packed, kNoLocalFolder, false},
      {"no download", packed, kNoDownload, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "f" + std::to_string(n++) + ".dll";
    const std::string download = Download(name + ".lzma");
    const std::string local = c.fault == kNoLocalFolder ? Local("missing\\" + name) : Local(name);
    if (c.fault != kNoDownload) Write(download, c.download);
    // Puts a folder at download + _tmp, the name beside the download that unpacking uses, so that
    // name cannot be written as a file.
    if (c.fault == kTmpIsFolder) fs::create_directories(Native(download + "_tmp"));
    // Each case that has a folder starts from an old installed copy. A failed unpack must leave
    // that copy as it was.
    if (c.fault != kNoLocalFolder) Write(local, Bytes("old"));

    EXPECT_EQ(control_.UnzipFile(local, download), c.installed);
    if (c.installed) {
      EXPECT_EQ(Read(local), source);
      EXPECT_TRUE(Exists(download));  // the packed download stays
    } else if (c.fault == kNoLocalFolder) {
      EXPECT_FALSE(Exists(local));
    } else {
      EXPECT_EQ(Read(local), Bytes("old"));
    }
    // Nothing half-written is left beside the download either.
    if (c.fault != kTmpIsFolder) {
      EXPECT_FALSE(Exists(download + "_tmp"));
    }
  }
}

}  // namespace
