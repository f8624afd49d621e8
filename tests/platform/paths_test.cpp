/*
 * Checks the mapping between Windows-style paths and host paths under a scoped prefix root: tables
 * in both directions, round trips, matching existing names without regard to case, and reading the
 * root again on every call. Most tests skip on Windows, where no mapping takes place. The last two
 * tests check the system, temporary and known folders under a fixed user name, and the computer
 * name.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "child.h"
#include "platform/file.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// On Windows the macro skips the test; elsewhere it expands to a no-op expression, so the call
// still needs its semicolon.
#define SKIP_ON_WINDOWS() GTEST_SKIP() << "Windows paths are the host's own there: nothing is mapped"
#else
#define SKIP_ON_WINDOWS() (void)0
#endif

constexpr const char* kUser = "kovtester";

TEST(Paths, WindowsToNativeTable) {
  SKIP_ON_WINDOWS();
  kovtest::ScopedKovRoot root;
  const std::string r = root.dir().native();
  const std::string cwd = fs::current_path().string();
  struct Case {
    const char* windows;
    std::string native;
  } cases[] = {
      {"C:\\a\\b", r + "/drive_c/a/b"},
      {"c:/a/b", r + "/drive_c/a/b"},
      {"C:\\a/b\\", r + "/drive_c/a/b"},
      {"C:\\a\\\\b", r + "/drive_c/a/b"},
      {"D:\\x", r + "/drive_d/x"},
      {"C:", r + "/drive_c"},
      {"C:\\", r + "/drive_c"},
      {"Z:\\usr\\lib", "/usr/lib"},
      {"z:/", "/"},
      {"\\usr\\lib", "/usr/lib"},
      {"C:\\a\\.\\b\\..\\c", r + "/drive_c/a/c"},
      {"C:\\..\\..\\etc", r + "/drive_c/etc"},
      {"C:\\dir.\\name. ", r + "/drive_c/dir/name"},
      {"\\\\?\\C:\\a", r + "/drive_c/a"},
      {"a\\b", "a/b"},
      {"a\\..\\..\\b", "../b"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::NativePath(c.windows), c.native) << c.windows;
}

TEST(Paths, NativeToWindowsTable) {
  SKIP_ON_WINDOWS();
  kovtest::ScopedKovRoot root;
  const std::string r = root.dir().native();
  // The root as a Windows path on Z:, for host paths that are not drives.
  std::string rw = "Z:" + r;
  for (char& ch : rw) ch = ch == '/' ? '\\' : ch;
  std::string cwd = "Z:" + fs::current_path().string();
  for (char& ch : cwd) ch = ch == '/' ? '\\' : ch;
  // Under the root, only drive_ plus one letter other than z names a drive. drive_z, drive_cc and
  // other folders come back through Z: as full host paths, and a relative path is resolved against
  // the current folder.
  struct Case {
    std::string native;
    std::string windows;
  } cases[] = {
      {r + "/drive_c/a/b", "C:\\a\\b"},
      {r + "/drive_c", "C:\\"},
      {r + "/drive_c/", "C:\\"},
      {r + "/drive_q/x", "Q:\\x"},
      {r + "/drive_c/a/../b", "C:\\b"},
      {r + "/drive_z/x", rw + "\\drive_z\\x"},  // Z: is the host's root, not a folder of the prefix
      {r + "/drive_cc/x", rw + "\\drive_cc\\x"},
      {r + "/other", rw + "\\other"},
      {"/usr/lib", "Z:\\usr\\lib"},
      {"/", "Z:\\"},
      {"rel/x", cwd + "\\rel\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::WindowsPath(c.native), c.windows) << c.native;
}

// Each path must come back unchanged after a trip both ways: existing and missing files, drives
// with no folder yet, and paths outside the root.
TEST(Paths, RoundTrips) {
  SKIP_ON_WINDOWS();
  kovtest::ScopedKovRoot root;
  const std::string r = root.dir().native();
  fs::create_directories(r + "/drive_c/Program Files/Mixed Case");
  for (const std::string& native :
       {r + "/drive_c/Program Files/Mixed Case", r + "/drive_c/missing/File.TXT", r + "/drive_e/x",
        std::string("/usr/lib"), std::string("/"), r + "/elsewhere/y"}) {
    EXPECT_EQ(platform::NativePath(platform::WindowsPath(native)), native) << native;
  }
  for (const char* windows : {"C:\\Program Files\\Mixed Case", "C:\\missing\\x", "Z:\\usr\\lib", "Y:\\a\\b",
                              "Z:\\"}) {
    EXPECT_EQ(platform::WindowsPath(platform::NativePath(windows)), windows) << windows;
  }
}

// Each existing component is matched to the name on disk regardless of case; from the first
// component not found onward, the rest keeps the spelling given.
TEST(Paths, ExistingComponentsMatchWithoutRegardToCase) {
  SKIP_ON_WINDOWS();
  kovtest::ScopedKovRoot root;
  const std::string r = root.dir().native();
  fs::create_directories(r + "/drive_c/Program Files/Kelvaron");
  kovtest::WriteNativeFile(r + "/drive_c/Program Files/Kelvaron/Viewer.DLL", {1, 2, 3});
  struct Case {
    const char* windows;
    std::string native;
  } cases[] = {
      {"C:\\PROGRAM FILES\\kelvaron\\viewer.dll", r + "/drive_c/Program Files/Kelvaron/Viewer.DLL"},
      {"c:\\program files\\KELVARON", r + "/drive_c/Program Files/Kelvaron"},
      // the first missing component and what follows stay as written
      {"C:\\program files\\New\\SUB\\viewer.dll", r + "/drive_c/Program Files/New/SUB/viewer.dll"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::NativePath(c.windows), c.native) << c.windows;
  // And the file services see the file through any case.
  EXPECT_TRUE(platform::PathExists("C:\\PROGRAM FILES\\KELVARON\\VIEWER.DLL"));

  // An exact match wins over a match in other case.
  fs::create_directories(r + "/drive_c/program files");
  // With both spellings on disk, each request finds its exact match.
  EXPECT_EQ(platform::NativePath("C:\\program files"), r + "/drive_c/program files");
  EXPECT_EQ(platform::NativePath("C:\\Program Files"), r + "/drive_c/Program Files");
}

// Two roots in turn give two different results for the same Windows path, so the root is not kept
// between calls.
TEST(Paths, RootIsReadOnEveryCall) {
  SKIP_ON_WINDOWS();
  std::string first, second;
  {
    kovtest::ScopedKovRoot root;
    first = platform::NativePath("C:\\x");
    EXPECT_EQ(first, root.dir().native() + "/drive_c/x");
    EXPECT_EQ(platform::PrefixRoot(), root.dir().native());
    // By this point the root holds a drive_c folder.
    EXPECT_TRUE(fs::is_directory(root.dir().native() + "/drive_c"));
  }
  {
    kovtest::ScopedKovRoot root;
    second = platform::NativePath("C:\\x");
  }
  EXPECT_NE(first, second);
}

TEST(Paths, SystemTempAndKnownFoldersExist) {
  kovtest::ScopedKovRoot root;
  // Fixes the user name so the home and temporary paths below are known.
  platformtest::ScopedEnv user("USER", kUser);
  std::string system = platform::GetSystemDirectory();
  std::string temp = platform::GetTempPath();
  ASSERT_FALSE(temp.empty());
  // The temporary path ends with a backslash and the system path does not; the trailing backslash
  // is cut off before the folder check.
  EXPECT_EQ(temp.back(), '\\');
  EXPECT_NE(system.back(), '\\');
  EXPECT_TRUE(platform::IsDirectory(system));
  EXPECT_TRUE(platform::IsDirectory(temp.substr(0, temp.size() - 1)));
  const platform::KnownFolder folders[] = {platform::KnownFolder::kProgramFiles, platform::KnownFolder::kLocalAppData,
                                           platform::KnownFolder::kAppData, platform::KnownFolder::kDesktop,
                                           platform::KnownFolder::kWindows};
  for (platform::KnownFolder f : folders) {
    std::string path;
    ASSERT_TRUE(platform::GetKnownFolder(f, &path)) << static_cast<int>(f);
    EXPECT_TRUE(platform::IsDirectory(path)) << path;
  }
#ifndef _WIN32
  EXPECT_EQ(system, "C:\\windows\\system32");
  EXPECT_EQ(temp, "C:\\users\\" + std::string(kUser) + "\\Temp\\");
  const std::string home = "C:\\users\\" + std::string(kUser);
  struct Case {
    platform::KnownFolder folder;
    std::string path;
  } cases[] = {
      {platform::KnownFolder::kProgramFiles, "C:\\Program Files"},
      {platform::KnownFolder::kLocalAppData, home + "\\AppData\\Local"},
      {platform::KnownFolder::kAppData, home + "\\AppData\\Roaming"},
      {platform::KnownFolder::kDesktop, home + "\\Desktop"},
      {platform::KnownFolder::kWindows, "C:\\windows"},
  };
  for (const Case& c : cases) {
    std::string path;
    ASSERT_TRUE(platform::GetKnownFolder(c.folder, &path));
    EXPECT_EQ(path, c.path);
  }
  // The temporary folder also exists on the host, under the root's drive_c.
  EXPECT_TRUE(fs::is_directory(root.dir().native() + "/drive_c/users/" + std::string(kUser) + "/Temp"));
#endif
}

TEST(Paths, ComputerNameAndWow64) {
  std::string name;
  ASSERT_TRUE(platform::GetComputerName(&name));
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  // At most 15 characters, all upper case: each character equals its toupper.
  for (char c : name) EXPECT_EQ(c, std::toupper(static_cast<unsigned char>(c))) << name;
#ifndef _WIN32
  bool wow = true;
  // Off Windows, QueryWow64 reports failure.
  EXPECT_FALSE(platform::QueryWow64(&wow));
#endif
}

}  // namespace
