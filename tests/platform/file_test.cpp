/*
 * Exercises the file layer through Windows-style paths inside a temporary folder, then checks each
 * outcome with std::filesystem through the matching native paths. Each test builds files natively
 * with the fixture's helpers and calls a platform function with the Windows path. It then compares
 * the returned flag, and the error number left for GetLastError, against a table row or an
 * expectation. Table rows each get a file name of their own, so no row sees another row's files.
 * On Linux one test also moves files between the temporary folder and /dev/shm to reach a second
 * file system.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/error.h"
#include "platform/paths.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using platform::Disposition;
using platform::File;

namespace {

// Gives each test a fresh temporary folder under a scoped root; W and N name the same relative
// file in Windows and native form, so a call made through W can be checked through N.
class Files : public ::testing::Test {
 protected:
  // A Windows path inside the test's folder.
  std::string W(const std::string& relative) const { return dir_.windows() + "\\" + relative; }
  std::string N(const std::string& relative) const { return dir_.Native(relative); }
  // Writes the text as raw bytes, so Put(name, "hello") leaves a 5-byte file, the size the
  // dispositions table expects for an existing file.
  void Put(const std::string& relative, const std::string& text) const {
    kovtest::WriteNativeFile(N(relative), std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::string Text(const std::string& relative) const { return kovtest::ReadNativeText(N(relative)); }

  // Declared before dir_, so it is constructed first and destroyed last; the temporary folder's
  // whole life lies inside this root's.
  kovtest::ScopedKovRoot root_;
  kovtest::TempDir dir_;
};

// One row per disposition and starting state: whether the open succeeds, the error number it
// leaves, and the size afterwards, where 0 means the existing five bytes were truncated.
TEST_F(Files, DispositionsTable) {
  struct Case {
    Disposition disposition;
    bool exists;
    bool ok;
    uint32_t error;   // the error number recorded
    uint64_t size;    // the file's size after a successful open
  } cases[] = {
      {Disposition::kCreateNew, true, false, platform::err::kFileExists, 0},
      {Disposition::kCreateNew, false, true, 0, 0},
      {Disposition::kCreateAlways, true, true, platform::err::kAlreadyExists, 0},
      {Disposition::kCreateAlways, false, true, 0, 0},
      {Disposition::kOpenExisting, true, true, 0, 5},
      {Disposition::kOpenExisting, false, false, platform::err::kFileNotFound, 0},
      {Disposition::kOpenAlways, true, true, platform::err::kAlreadyExists, 5},
      {Disposition::kOpenAlways, false, true, 0, 0},
      {Disposition::kTruncateExisting, true, true, 0, 0},
      {Disposition::kTruncateExisting, false, false, platform::err::kFileNotFound, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The names d0, d1, ... keep every row on a file of its own.
    std::string name = "d" + std::to_string(n++);
    if (c.exists) Put(name, "hello");
    // A sentinel error goes first, so a row expecting 0 proves that a successful open clears the
    // error rather than leaving the old one; kCreateAlways and kOpenAlways on an existing file
    // succeed and still report kAlreadyExists.
    platform::SetLastError(12345);
    File f = File::Open(W(name), platform::kAccessRead | platform::kAccessWrite, platform::kShareRead,
                        c.disposition);
    SCOPED_TRACE(name + " disposition " + std::to_string(static_cast<int>(c.disposition)) +
                 (c.exists ? " existing" : " missing"));
    ASSERT_EQ(f.IsOpen(), c.ok);
    EXPECT_EQ(platform::GetLastError(), c.error);
    if (c.ok) {
      // Starts at 99, so a GetSize that claimed success without writing the size would fail the
      // check against 0 or 5.
      uint64_t size = 99;
      ASSERT_TRUE(f.GetSize(&size));
      EXPECT_EQ(size, c.size);
    }
    // A failing open must not create the file and a successful one must leave it, so the file
    // exists afterwards exactly when it did before or the open worked.
    EXPECT_EQ(fs::exists(N(name)), c.exists || c.ok);
  }

  // A missing folder on the way is "path not found", for opening and creating alike.
  for (Disposition d : {Disposition::kOpenExisting, Disposition::kCreateAlways, Disposition::kCreateNew}) {
    // nofolder is never made, so all three dispositions meet a missing parent folder.
    File f = File::Open(W("nofolder\\x"), platform::kAccessWrite, 0, d);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(platform::GetLastError(), platform::err::kPathNotFound);
  }
  // A folder is not a file.
  fs::create_directory(N("folder"));
  // Opening a folder as a file fails with access denied, not with file not found.
  EXPECT_FALSE(File::Open(W("folder"), platform::kAccessRead, 0, Disposition::kOpenExisting).IsOpen());
  EXPECT_EQ(platform::GetLastError(), platform::err::kAccessDenied);
}

// Positioned and sequential reads and writes, SetEnd and Seek all run on one file, and each step
// relies on the size and position the steps before it left.
TEST_F(Files, PositionedTransferAndSetEnd) {
  File f = File::Open(W("data.bin"), platform::kAccessRead | platform::kAccessWrite,
                      platform::kShareRead | platform::kShareWrite, Disposition::kCreateAlways);
  ASSERT_TRUE(f.IsOpen());
  std::vector<uint8_t> a = kovtest::PatternBytes(100, 1), b = kovtest::PatternBytes(100, 2);
  uint32_t done = 0;
  // Writing at 200 into the new, empty file makes it 300 bytes long; bytes 100 to 199 are never
  // written.
  ASSERT_TRUE(f.WriteAt(200, b.data(), 100, &done));
  EXPECT_EQ(done, 100u);
  ASSERT_TRUE(f.WriteAt(0, a.data(), 100, &done));
  std::vector<uint8_t> back(100);
  ASSERT_TRUE(f.ReadAt(200, back.data(), 100, &done));
  EXPECT_EQ(back, b);
  ASSERT_TRUE(f.ReadAt(100, back.data(), 100, &done));
  EXPECT_EQ(back, std::vector<uint8_t>(100, 0));  // the gap reads as zeros
  // The file ends at 300, so a 100-byte read at 250 returns only the last 50 bytes; at 300 the
  // read still succeeds with 0 bytes, so reaching the end is not a failure.
  ASSERT_TRUE(f.ReadAt(250, back.data(), 100, &done));
  EXPECT_EQ(done, 50u);  // short at the end
  ASSERT_TRUE(f.ReadAt(300, back.data(), 100, &done));
  EXPECT_EQ(done, 0u);

  // SetEnd cuts or extends the file at the current position.
  struct Case {
    int64_t position;
    uint64_t size;
  } cases[] = {{250, 250}, {50, 50}, {400, 400}, {0, 0}};
  // The rows run in order on the same file: 300 bytes are cut to 250, then to 50, extended to 400,
  // then emptied to 0, which leaves the file empty and the position at 0 for the sequential part.
  for (const Case& c : cases) {
    uint64_t pos = 0;
    ASSERT_TRUE(f.Seek(c.position, platform::SeekOrigin::kBegin, &pos));
    EXPECT_EQ(pos, static_cast<uint64_t>(c.position));
    ASSERT_TRUE(f.SetEnd());
    uint64_t size = 0;
    ASSERT_TRUE(f.GetSize(&size));
    EXPECT_EQ(size, c.size) << c.position;
  }

  // Sequential transfer from the current position.
  ASSERT_TRUE(f.Write(a.data(), 100, &done));
  // Writing 100 bytes at position 0 moved the position to 100, so stepping back 40 lands on 60,
  // and the read returns the 40 bytes from 60 to 99.
  uint64_t pos = 0;
  ASSERT_TRUE(f.Seek(-40, platform::SeekOrigin::kCurrent, &pos));
  EXPECT_EQ(pos, 60u);
  ASSERT_TRUE(f.Read(back.data(), 100, &done));
  EXPECT_EQ(done, 40u);
  EXPECT_TRUE(std::equal(a.begin() + 60, a.end(), back.begin()));
  // Seeking before the start fails and reports the cause as kNegativeSeek.
  EXPECT_FALSE(f.Seek(-1, platform::SeekOrigin::kBegin));
  EXPECT_EQ(platform::GetLastError(), platform::err::kNegativeSeek);

  // After Close the handle is gone: a second Close and any read fail with kInvalidHandle.
  ASSERT_TRUE(f.Close());
  EXPECT_FALSE(f.Close());
  EXPECT_EQ(platform::GetLastError(), platform::err::kInvalidHandle);
  EXPECT_FALSE(f.Read(back.data(), 1, &done));
  EXPECT_EQ(platform::GetLastError(), platform::err::kInvalidHandle);
}

// Each row moves or renames a fresh source s0, s1, ... onto its own target; flags ~0u is a marker
// that selects RenameFile instead of MoveFile.
TEST_F(Files, MoveAndRenameTable) {
  struct Case {
    const char* name;
    bool sourceExists;
    bool targetExists;
    const char* target;  // relative
    uint32_t flags;      // ~0u: RenameFile
    bool ok;
    uint32_t error;
  } cases[] = {
      {"plain", true, false, "t1", 0, true, 0},
      {"existing target", true, true, "t2", 0, false, platform::err::kAlreadyExists},
      {"replace", true, true, "t3", platform::kMoveReplaceExisting, true, 0},
      {"missing source", false, false, "t4", 0, false, platform::err::kFileNotFound},
      {"missing target folder", true, false, "nowhere\\t5", 0, false, platform::err::kPathNotFound},
      {"rename", true, false, "t6", ~0u, true, 0},
      {"rename onto a file", true, true, "t7", ~0u, false, platform::err::kAlreadyExists},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = "s" + std::to_string(n++);
    if (c.sourceExists) Put(source, "new");
    if (c.targetExists) Put(c.target, "old");
    bool ok = c.flags == ~0u ? platform::RenameFile(W(source), W(c.target))
                             : platform::MoveFile(W(source), W(c.target), c.flags);
    ASSERT_EQ(ok, c.ok);
    // A failed call must leave both sides as they were: the source still present if it existed,
    // and an existing target still holding "old".
    if (!ok) {
      EXPECT_EQ(platform::GetLastError(), c.error);
      EXPECT_EQ(fs::exists(N(source)), c.sourceExists);
      if (c.targetExists) {
        EXPECT_EQ(Text(c.target), "old");
      }
    } else {
      // Success means the source name is gone and the target holds the source's text.
      EXPECT_FALSE(fs::exists(N(source)));
      EXPECT_EQ(Text(c.target), "new");
    }
  }
}

// Moving Name.txt onto NAME.TXT is not refused as an existing target: afterwards the folder holds
// a single entry, spelt in the new case.
TEST_F(Files, MoveToOtherLetterCaseRenamesInPlace) {
  Put("Name.txt", "x");
  ASSERT_TRUE(platform::MoveFile(W("Name.txt"), W("NAME.TXT"), 0));
  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(platform::ListDirectory(dir_.windows(), &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "NAME.TXT");
}

// Needs two file systems, so it runs only where /dev/shm exists, is writable and has a different
// device number from the temporary folder.
TEST_F(Files, MoveAcrossFileSystems) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a second file system at a known place (/dev/shm on Linux)";
#else
  struct stat shm{}, tmp{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir_.native().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "/dev/shm is missing, not writable, or on the same file system as the temporary folder";
  // The process id in the name keeps parallel runs apart.
  std::string far = "/dev/shm/kovtest-move-" + std::to_string(::getpid());
  fs::create_directory(far);
  // Removes the far folder when the test ends, also when an ASSERT returns early.
  struct Cleanup {
    std::string path;
    ~Cleanup() { std::error_code ec; fs::remove_all(path, ec); }
  } cleanup{far};
  const std::string farW = platform::WindowsPath(far);
  std::vector<uint8_t> content = kovtest::PatternBytes(300000, 7);

  // Without the copy flag the move is refused and nothing changes.
  kovtest::WriteNativeFile(far + "/a.bin", content);
  // Moving across devices without kMoveCopyAllowed fails with kNotSameDevice and leaves both sides
  // untouched.
  EXPECT_FALSE(platform::MoveFile(farW + "\\a.bin", W("a.bin"), 0));
  EXPECT_EQ(platform::GetLastError(), platform::err::kNotSameDevice);
  EXPECT_TRUE(fs::exists(far + "/a.bin"));
  EXPECT_FALSE(fs::exists(N("a.bin")));

  // With it the file is copied whole and the source goes.
  ASSERT_TRUE(platform::MoveFile(farW + "\\a.bin", W("a.bin"), platform::kMoveCopyAllowed));
  EXPECT_EQ(kovtest::ReadNativeFile(N("a.bin")), content);
  EXPECT_FALSE(fs::exists(far + "/a.bin"));

  // An existing target is kept unless replacing is asked for.
  kovtest::WriteNativeFile(far + "/b.bin", content);
  Put("b.bin", "old");
  EXPECT_FALSE(platform::MoveFile(farW + "\\b.bin", W("b.bin"), platform::kMoveCopyAllowed));
  EXPECT_EQ(platform::GetLastError(), platform::err::kAlreadyExists);
  EXPECT_EQ(Text("b.bin"), "old");
  ASSERT_TRUE(platform::MoveFile(farW + "\\b.bin", W("b.bin"),
                                 platform::kMoveCopyAllowed | platform::kMoveReplaceExisting));
  EXPECT_EQ(kovtest::ReadNativeFile(N("b.bin")), content);

  // The C library's rename copies across volumes too, but never replaces.
  kovtest::WriteNativeFile(far + "/c.bin", content);
  // Renaming c.bin onto the existing b.bin fails, so c.bin is still in place for the next call.
  EXPECT_FALSE(platform::RenameFile(farW + "\\c.bin", W("b.bin")));
  EXPECT_EQ(platform::GetLastError(), platform::err::kAlreadyExists);
  ASSERT_TRUE(platform::RenameFile(farW + "\\c.bin", W("c.bin")));
  EXPECT_EQ(kovtest::ReadNativeFile(N("c.bin")), content);

  // No temporary copy is left behind.
  std::vector<platform::DirEntry> entries;
  // a.bin, b.bin and c.bin make up the count of 3; any extra entry, or any hidden one, fails the
  // test.
  ASSERT_TRUE(platform::ListDirectory(dir_.windows(), &entries));
  for (const auto& e : entries) EXPECT_FALSE(e.hidden) << e.name;
  EXPECT_EQ(entries.size(), 3u);
#endif
}

// The steps run in order: the folder must be emptied before RemoveDirectory succeeds, and each
// failing call leaves its own error number.
TEST_F(Files, FoldersAndDeletion) {
  EXPECT_TRUE(platform::CreateDirectory(W("f")));
  EXPECT_FALSE(platform::CreateDirectory(W("f")));
  EXPECT_EQ(platform::GetLastError(), platform::err::kAlreadyExists);
  EXPECT_FALSE(platform::CreateDirectory(W("g\\h")));
  EXPECT_EQ(platform::GetLastError(), platform::err::kPathNotFound);
  // Put takes a native relative path, hence the forward slash.
  Put("f/x", "x");
  EXPECT_FALSE(platform::RemoveDirectory(W("f")));
  EXPECT_EQ(platform::GetLastError(), platform::err::kDirNotEmpty);
  // DeleteFile on a folder fails with access denied and does not remove it.
  EXPECT_FALSE(platform::DeleteFile(W("f")));
  EXPECT_EQ(platform::GetLastError(), platform::err::kAccessDenied);
  EXPECT_TRUE(platform::DeleteFile(W("f\\x")));
  EXPECT_FALSE(platform::DeleteFile(W("f\\x")));
  EXPECT_EQ(platform::GetLastError(), platform::err::kFileNotFound);
  EXPECT_FALSE(platform::DeleteFile(W("nofolder\\x")));
  EXPECT_EQ(platform::GetLastError(), platform::err::kPathNotFound);
  EXPECT_TRUE(platform::RemoveDirectory(W("f")));
  EXPECT_FALSE(fs::exists(N("f")));
}

// Lists a folder holding a file, a dot-named file, a subfolder and, off Windows, a link and a
// dangling link, then checks the existence, kind and free-space queries.
TEST_F(Files, ListingAndExistence) {
  Put("visible.txt", "12345");
  Put(".hidden", "1");
  fs::create_directory(N("sub"));
#ifndef _WIN32
  fs::create_symlink(N("visible.txt"), N("link"));
  fs::create_symlink(N("gone"), N("dangling"));
#endif
  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(platform::ListDirectory(dir_.windows(), &entries));
  // Sorted by name so the test does not depend on the listing's order; byte order puts ".hidden"
  // first and "visible.txt" last.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  struct Expect {
    const char* name;
    bool directory;
    bool hidden;
    uint64_t size;
  };
  // The dangling link has no row: it is expected not to show up in the listing.
  std::vector<Expect> expected = {{".hidden", false, true, 1}};
#ifndef _WIN32
  expected.push_back({"link", false, false, 5});  // a link counts as what it points to
#endif
  expected.push_back({"sub", true, false, 0});
  expected.push_back({"visible.txt", false, false, 5});
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].directory, expected[i].directory) << expected[i].name;
#ifndef _WIN32
    // A leading dot marks a file as hidden only off Windows, so the flag is checked only there.
    EXPECT_EQ(entries[i].hidden, expected[i].hidden) << expected[i].name;
#endif
    EXPECT_EQ(entries[i].size, expected[i].size) << expected[i].name;
  }
  EXPECT_FALSE(platform::ListDirectory(W("missing"), &entries));
  EXPECT_EQ(platform::GetLastError(), platform::err::kPathNotFound);

  struct Case {
    const char* path;
    bool exists;
  } cases[] = {
      {"visible.txt", true}, {"VISIBLE.TXT", true}, {"sub", true}, {"sub\\", false},  // as FindFirstFile
      {"missing", false},
#ifndef _WIN32
      {"link", true},        {"dangling", false},
#endif
  };
  // Name matching ignores case, and a trailing backslash after a folder name does not match.
  for (const Case& c : cases) EXPECT_EQ(platform::PathExists(W(c.path)), c.exists) << c.path;
  EXPECT_TRUE(platform::IsDirectory(W("sub")));
  EXPECT_FALSE(platform::IsDirectory(W("visible.txt")));
#ifndef _WIN32
  EXPECT_TRUE(platform::IsLink(W("link")));
  // IsLink looks at the link itself, so a dangling link still counts here, while PathExists above
  // reports it as missing.
  EXPECT_TRUE(platform::IsLink(W("dangling")));
  EXPECT_FALSE(platform::IsLink(W("visible.txt")));
#endif
  uint64_t free = 0;
  // The temporary folder's volume must report some free space; a missing folder makes the call
  // fail.
  ASSERT_TRUE(platform::GetDiskFreeSpace(dir_.windows(), &free));
  EXPECT_GT(free, 0u);
  EXPECT_FALSE(platform::GetDiskFreeSpace(W("missing"), &free));
}

}  // namespace
