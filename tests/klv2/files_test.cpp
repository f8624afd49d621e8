// FilePath, FileFunc and FileSystemIterator.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "klv2_test_util.h"
#include "test_support.h"

namespace {

using namespace KLV2;
using klv2test::Klv2Test;

// Turns null into a visible marker so EXPECT_STREQ can compare expected nulls and show them in
// failure messages.
const char* OrNull(const char* text) { return text ? text : "(null)"; }

TEST_F(Klv2Test, FilePathSplitsAndRebuilds) {
  Held<FilePath> path = MakeHeld<FilePath>(kTypeFilePath);
  // A trailing separator makes the whole tail the directory. The file name is then an empty string
  // while the extension is null.
  path->Set("C:\\Program Files\\Kelvaron\\Viewer\\");
  EXPECT_STREQ(path->GetDrive(), "C:");
  EXPECT_STREQ(path->GetDirectory(), "\\Program Files\\Kelvaron\\Viewer\\");
  EXPECT_STREQ(path->GetFileName(), "");
  EXPECT_EQ(path->GetExtension(), nullptr);
  // AppendDirectory extends the directory part, and GetText rebuilds drive, directory and file
  // name into one string.
  path->AppendDirectory("Drivers01\\");
  path->SetFileName("Kern01.dll");
  EXPECT_STREQ(path->GetText(), "C:\\Program Files\\Kelvaron\\Viewer\\Drivers01\\Kern01.dll");
  EXPECT_STREQ(path->GetBaseName(), "Kern01");
  EXPECT_STREQ(path->GetExtension(), ".dll");
  // SetExtension replaces the dotted suffix, and SetBaseName replaces the part before it, keeping
  // the other half.
  path->SetExtension(".txt");
  EXPECT_STREQ(path->GetText(), "C:\\Program Files\\Kelvaron\\Viewer\\Drivers01\\Kern01.txt");
  path->SetBaseName("SoundW32");
  EXPECT_STREQ(path->GetFileName(), "SoundW32.txt");
  // A null name clears the file part, leaving the text ending in the directory's separator.
  path->SetFileName(nullptr);
  EXPECT_STREQ(path->GetText(), "C:\\Program Files\\Kelvaron\\Viewer\\Drivers01\\");
  path->SetDrive("D:");
  EXPECT_STREQ(path->GetText(), "D:\\Program Files\\Kelvaron\\Viewer\\Drivers01\\");

  struct Case {
    const char* text;
    const char* drive;
    const char* directory;
    const char* name;
    const char* base;
    const char* extension;
  };
  // The last dot splits base and extension (a.b.xpi gives a.b and .xpi). A drive needs a separator
  // after the colon, so C:file.txt is all file name. Relative paths get neither drive nor
  // directory, and empty text leaves every part null.
  const Case cases[] = {
      {"a.b.xpi", nullptr, nullptr, "a.b.xpi", "a.b", ".xpi"},
      {"C:/x/file", "C:", "/x/", "file", "file", nullptr},
      {"dir\\sub\\file.bin", nullptr, nullptr, "file.bin", "file", ".bin"},
      {"", nullptr, nullptr, nullptr, nullptr, nullptr},
      {"C:file.txt", nullptr, nullptr, "C:file.txt", "C:file", ".txt"},
  };
  for (const Case& c : cases) {
    path->Set(c.text);
    EXPECT_STREQ(path->GetText(), c.text);
    EXPECT_STREQ(OrNull(path->GetDrive()), OrNull(c.drive)) << c.text;
    EXPECT_STREQ(OrNull(path->GetDirectory()), OrNull(c.directory)) << c.text;
    EXPECT_STREQ(OrNull(path->GetFileName()), OrNull(c.name)) << c.text;
    EXPECT_STREQ(OrNull(path->GetBaseName()), OrNull(c.base)) << c.text;
    EXPECT_STREQ(OrNull(path->GetExtension()), OrNull(c.extension)) << c.text;
  }
  // Without a drive the directory is not kept: a setter drops it.
  path->Set("dir\\sub\\file.bin");
  // The directory of a drive-less path was not kept, so rebuilding after a setter yields only the
  // new name.
  path->SetFileName("other.bin");
  EXPECT_STREQ(path->GetText(), "other.bin");
  path->Set("C:\\x\\");
  // Appending after a trailing separator fills the file name.
  path->Append("y.z");
  EXPECT_STREQ(path->GetFileName(), "y.z");
}

// Each test gets a fresh FileFunc element and its own scoped root. Paths go to the library in
// Windows form (Win) and are checked on the host through std::filesystem (Native).
class FilesTest : public Klv2Test {
 protected:
  void SetUp() override {
    Klv2Test::SetUp();
    files_.reset(CreateElement<FileFunc>(kTypeFileFunc));
    ASSERT_TRUE(files_);
  }
  std::string Win(const std::string& relative) const {
    std::string path = root_.dir().windows() + "\\" + relative;
    // Tests write relative paths with '/'. They become backslashes, so "x/y" turns into the root
    // followed by \x\y.
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  std::string Native(const std::string& relative) const { return root_.dir().Native(relative); }
  void Touch(const std::string& relative, const std::string& content = "x") {
    // Parent folders are made first, so Touch works at any depth.
    std::filesystem::create_directories(std::filesystem::path(Native(relative)).parent_path());
    kovtest::WriteNativeFile(Native(relative), klv2test::Bytes(content));
  }

  // Members are destroyed in reverse order, so files_ is released before root_ goes, and both
  // before the base fixture stops the core.
  kovtest::ScopedKovRoot root_;
  Held<FileFunc> files_;
};

// The functions return 0 on success. They return 1 when a file is missing, a target exists or a
// folder is not empty, and CreateEmpty returns 16 when the folder is missing.
TEST_F(FilesTest, FileFunctions) {
  // The last component counts as a file name, so only x/y/z is made.
  EXPECT_EQ(files_->CreateFolders(Win("x/y/z/file.bin").c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(Native("x/y/z")));
  EXPECT_FALSE(std::filesystem::exists(Native("x/y/z/file.bin")));
  // Exists finds folders as well as files and returns 0 for found, 1 for absent.
  EXPECT_EQ(files_->Exists(Win("x/y").c_str()), 0) << "a folder without its separator";
  EXPECT_EQ(files_->Exists(Win("x/nothing").c_str()), 1);
  // Only the folder part is checked, so the file itself need not exist.
  EXPECT_EQ(files_->FolderExists(Win("x/y/anything.bin").c_str()), 0);
  EXPECT_EQ(files_->FolderExists(Win("x/q/anything.bin").c_str()), 1);
  // A bare name has no folder part, and that still counts as success.
  EXPECT_EQ(files_->CreateFolders("file.bin"), 0) << "no folder part: nothing to make";

  std::vector<uint8_t> content = kovtest::PatternBytes(10000);
  EXPECT_EQ(files_->WriteWholeFile(Win("x/a.bin").c_str(), content.data(), 10000), 0);
  EXPECT_EQ(files_->Copy(Win("x/a.bin").c_str(), Win("x/y/b.bin").c_str()), 0);
  EXPECT_EQ(kovtest::ReadNativeFile(Native("x/y/b.bin")), content);
  EXPECT_EQ(files_->WriteWholeFile(Win("x/y/b.bin").c_str(), "short", 5), 0);
  // Writing 5 bytes over 10000 truncates the file instead of overwriting its start.
  EXPECT_EQ(kovtest::ReadNativeText(Native("x/y/b.bin")), "short") << "the old tail is cut";
  char* data = nullptr;
  int size = 0;
  // ReadWholeFile allocates the buffer it returns through data and size; the caller frees it with
  // FreeMemory.
  EXPECT_EQ(files_->ReadWholeFile(Win("x/y/b.bin").c_str(), &data, &size, 1), 0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(std::string(data, 5), "short");
  FreeMemory(data);
  data = nullptr;
  // On failure data stays null, so there is nothing to free.
  EXPECT_EQ(files_->ReadWholeFile(Win("x/none.bin").c_str(), &data, &size, 0), 1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(files_->Copy(Win("x/none.bin").c_str(), Win("x/c.bin").c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(Native("x/c.bin")));

  // No bytes to write still leave the target empty.
  EXPECT_EQ(files_->WriteWholeFile(Win("x/e.bin").c_str(), nullptr, 0), 0);
  // Copying an empty file over an existing one leaves the target empty.
  EXPECT_EQ(files_->Copy(Win("x/e.bin").c_str(), Win("x/y/b.bin").c_str()), 0);
  EXPECT_EQ(std::filesystem::file_size(Native("x/y/b.bin")), 0u) << "copied from an empty file";
  // An empty string with size 0 truncates too. The next write restores the content so the rename
  // has data to move.
  EXPECT_EQ(files_->WriteWholeFile(Win("x/a.bin").c_str(), "", 0), 0);
  EXPECT_EQ(std::filesystem::file_size(Native("x/a.bin")), 0u);
  EXPECT_EQ(files_->WriteWholeFile(Win("x/a.bin").c_str(), content.data(), 10000), 0);

  // Rename refuses to replace an existing target instead of overwriting it.
  EXPECT_EQ(files_->Rename(Win("x/a.bin").c_str(), Win("x/y/b.bin").c_str()), 1) << "target exists";
  EXPECT_EQ(files_->Rename(Win("x/a.bin").c_str(), Win("x/c.bin").c_str()), 0);
  // CreateEmpty on an existing file truncates it to zero bytes.
  EXPECT_EQ(files_->CreateEmpty(Win("x/c.bin").c_str()), 0);
  EXPECT_EQ(std::filesystem::file_size(Native("x/c.bin")), 0u);
  EXPECT_EQ(files_->CreateEmpty(Win("x/q/c.bin").c_str()), 16);
  // RemoveFolder removes only empty folders, hence the order: b.bin goes, then z, then y.
  EXPECT_EQ(files_->RemoveFolder(Win("x/y").c_str()), 1) << "not empty";
  EXPECT_EQ(files_->Delete(Win("x/y/b.bin").c_str()), 0);
  EXPECT_EQ(files_->Delete(Win("x/y/b.bin").c_str()), 1);
  EXPECT_EQ(files_->RemoveFolder(Win("x/y/z").c_str()), 0);
  EXPECT_EQ(files_->RemoveFolder(Win("x/y").c_str()), 0);
}

// Gathers the collected names, which are relative to the root, into a set so their order does not
// matter. A null result means nothing was collected. The iterator is handed back through
// ReleaseResults.
std::set<std::string> Collected(FileSystemIterator* walker) {
  std::set<std::string> out;
  Iterator* results = walker->GetResults(nullptr);
  if (results == nullptr) return out;
  for (results->First(); !results->IsEnd(); results->Next()) {
    out.insert(static_cast<String*>(results->Current())->GetText());
  }
  walker->ReleaseResults(results);
  return out;
}

// Counts callback calls. StopAtFirst returns the value passed to Run, so Run(1) makes the first
// call return nonzero.
int g_calls = 0;
int StopAtFirst(const char*, int user) {
  ++g_calls;
  return user;
}

TEST_F(FilesTest, WalkSelectsAndCollects) {
  Touch("tree/a/one.txt");
  Touch("tree/a/deep/two.XPI");
  Touch("tree/b/three.xpi");
  Touch("tree/h/.hidden.xpi");
  Touch("tree/.h/four.xpi");
  Touch("tree/top.xpi");
  std::error_code linkError;  // links may be unavailable (Windows without the right)
  std::filesystem::create_directory_symlink(Native("tree/a"), Native("tree/link"), linkError);
  std::set<std::string> folders = {"a\\", "b\\", "h\\"};
  if (!linkError) folders.insert("link\\");

  Held<FileSystemIterator> walker = MakeHeld<FileSystemIterator>(kTypeFileSystemIterator);
  // Without a root Run returns 1. The defaults are an unbounded depth and a report level of -1.
  EXPECT_EQ(walker->Run(0), 1) << "no root";
  EXPECT_EQ(walker->GetMaxDepth(), 2147483647);
  EXPECT_EQ(walker->GetReportLevel(), -1);
  // Results are reported relative to this root.
  walker->SetRoot((Win("tree") + "\\").c_str());

  // Depth 0, folders only: the visible subfolders, not entered.
  walker->SetMaxDepth(0);
  // Depth 0 lists only the root's own entries, and with files off only its folders are collected.
  walker->SetReportFiles(0);
  walker->SetCollect(1);
  EXPECT_EQ(walker->Run(0), 0);
  EXPECT_EQ(Collected(walker.get()), folders);

  // All depths, files only, with a suffix filter: links are not entered.
  walker->SetMaxDepth(2147483647);
  // The suffix filter ignores case, so two.XPI matches. one.txt is filtered out, hidden entries
  // are left out, and tree/link is not entered, so a\deep\two.XPI appears only once.
  walker->SetReportFiles(1);
  walker->SetReportFolders(0);
  walker->SetSuffixFilter(".xpi");
  EXPECT_EQ(walker->Run(0), 0);
  EXPECT_EQ(Collected(walker.get()),
            (std::set<std::string>{"a\\deep\\two.XPI", "b\\three.xpi", "top.xpi"}));

  // Hidden entries only.
  walker->SetHiddenSelection(1);
  // With the .xpi filter still on and only files reported, choosing hidden entries yields nothing
  // in this tree.
  EXPECT_EQ(walker->Run(0), 0);
  EXPECT_EQ(Collected(walker.get()), (std::set<std::string>{}));
  walker->SetSuffixFilter(nullptr);
  walker->SetMaxDepth(0);
  walker->SetReportFolders(1);
  walker->SetReportFiles(0);
  EXPECT_EQ(walker->Run(0), 0);
  EXPECT_EQ(Collected(walker.get()), (std::set<std::string>{".h\\"}));

  // A callback's nonzero result ends the folder's walk.
  walker->SetHiddenSelection(0);
  walker->SetCollect(0);
  walker->SetFolderCallback(StopAtFirst);
  g_calls = 0;
  // The first folder's callback returns 1, which ends the walk after one call; Run still returns
  // 0.
  EXPECT_EQ(walker->Run(1), 0);
  EXPECT_EQ(g_calls, 1);
  g_calls = 0;
  EXPECT_EQ(walker->Run(0), 0);
  // With a zero result, every depth-0 folder gets one call, so 3 calls, or 4 with the link.
  EXPECT_EQ(g_calls, static_cast<int>(folders.size()));
  // Collecting was off, so GetResults has nothing and returns null.
  EXPECT_EQ(walker->GetResults(nullptr), nullptr) << "nothing collected";
}

}  // namespace
