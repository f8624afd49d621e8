/*
 * Helpers for the installer's tests: they read the packed payload archive through the library
 * core, read and write registry values, hold a file so it cannot be deleted, and build, write and
 * read paths below each test's own root. PayloadEntry reads every listed entry once and keeps them
 * for later calls. It uses the running core if there is one and otherwise starts and stops its
 * own. InstallerTest clears the installer's registry keys before and after each test, and
 * InstallerCore keeps a core running for the length of a scope.
 */
#include "setup_test_util.h"

#include <cstring>
#include <filesystem>
#include <map>

#include "platform/error.h"
#include "platform/paths.h"

#ifdef _WIN32
#include "win32_window.h"
#endif

namespace setuptest {

namespace reg = platform::reg;
using namespace KLV2;

const std::vector<std::string> kPayloadEntries = {
    "ActiveX\\KLVCtrl1.dll",   "Drivers01\\SoundW32.dll", "Drivers01\\Kern01.dll",
    "Drivers01\\Kern01.txt",   "Drivers01\\DeviceW32.dll", "Drivers01\\GfxDX7.dll",
    "Drivers01\\GfxOGL.dll",   "Firefox\\PluginSetup.xpi"};

std::string PayloadPath() { return kovtest::BuildPath(KOV_TEST_PAYLOAD); }

std::vector<uint8_t> PayloadEntry(const std::string& name) {
  // Filled once, on the first call, for the whole test program; later calls only look up. An entry
  // the archive cannot open is left out, so it later reads as an empty vector.
  static std::map<std::string, std::vector<uint8_t>> entries = [] {
    std::map<std::string, std::vector<uint8_t>> all;
    // A running core is reused; otherwise one is started only for this read and stopped again
    // below, so the caller's core state is left as it was.
    Core* own = CurrentCore() ? nullptr : StartLibraryCore();
    {
      // The inner block releases the archive before the core that made it is stopped.
      Held<Archive> archive = OpenPayload();
      for (const std::string& entry : kPayloadEntries) {
        Stream* content = archive ? archive->OpenEntry(entry.c_str()) : nullptr;
        if (content == nullptr) continue;
        int size = 0;
        // GetSize's result is not checked: if it leaves size at 0, the entry is kept as an empty
        // vector and nothing is read.
        content->GetSize(&size);
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        if (size > 0) content->Read(bytes.data(), size);
        // Each entry is closed before the next one is opened.
        archive->CloseEntry();
        all[entry] = bytes;
      }
    }
    if (own) StopCore(own);
    return all;
  }();
  auto it = entries.find(name);
  // A name that is not cached gives an empty vector rather than a failure.
  return it == entries.end() ? std::vector<uint8_t>() : it->second;
}

Held<Archive> OpenPayload() {
  Held<Archive> archive = MakeHeld<Archive>(kTypeArchive);
  if (!archive) return archive;
  archive->SetMode(kModeRead);
  std::string path = platform::WindowsPath(PayloadPath());
  // On a failed open the Held is emptied, so callers test a single condition
  // (ASSERT_TRUE(archive)) for both a failed creation and a failed open.
  if (archive->Open(path.c_str()) != kOk) archive.reset();
  return archive;
}

std::string RegText(reg::HKey root, const std::string& subKey, const char* name) {
  reg::HKey key = nullptr;
  if (reg::OpenKey(root, subKey.c_str(), reg::kKeyRead, &key) != 0) return "<missing>";
  char data[1024] = {};
  // One byte is kept back so the zeroed buffer always ends in a terminator, and strnlen stops at
  // size in case the stored value has none: "abc" stored as 4 bytes gives size 4 and a length of
  // 3.
  uint32_t size = sizeof data - 1;
  uint32_t type = 0;
  long rc = reg::QueryValue(key, name, &type, data, &size);
  reg::CloseKey(key);
  // A missing value gives the same "<missing>" text as a missing key, so tests cannot tell the two
  // apart.
  if (rc != 0) return "<missing>";
  return std::string(data, strnlen(data, size));
}

void SetRegText(reg::HKey root, const std::string& subKey, const char* name, const std::string& text) {
  reg::HKey key = nullptr;
  ASSERT_EQ(reg::CreateKey(root, subKey.c_str(), reg::kKeyAllAccess, &key), 0) << subKey;
  // The length includes the terminating zero: "abc" is stored as 4 bytes.
  EXPECT_EQ(reg::SetValue(key, name, reg::kSz, text.c_str(), static_cast<uint32_t>(text.size() + 1)), 0);
  reg::CloseKey(key);
}

bool RegKeyExists(reg::HKey root, const std::string& subKey) {
  reg::HKey key = nullptr;
  if (reg::OpenKey(root, subKey.c_str(), reg::kKeyRead, &key) != 0) return false;
  reg::CloseKey(key);
  return true;
}

void RemoveInstallerKeys() {
  reg::DeleteTree(reg::CurrentUser(), "Software\\Kelvaron");
  reg::DeleteTree(reg::LocalMachine(), "SOFTWARE\\Kelvaron");
  reg::DeleteTree(reg::ClassesRoot(), "CLSID\\{4B5C9D2E-7A31-4F8E-9D62-1C0E5A7B3F90}");
  reg::DeleteTree(reg::ClassesRoot(), "Kelvaron.ViewerControl.1");
}

HeldFile::HeldFile(const std::string& windowsPath) : path_(windowsPath) {
  std::error_code ignored;
  // The parent folders are made first and errors are ignored, so an existing folder is fine.
  std::filesystem::create_directories(std::filesystem::path(platform::NativePath(path_)).parent_path(), ignored);
#ifdef _WIN32
  // kShareNone makes any other open of the file fail while the handle lives, and kOpenAlways
  // creates the file if it is not there.
  file_ = platform::File::Open(path_, platform::kAccessRead, platform::kShareNone,
                               platform::Disposition::kOpenAlways);
  held_ = file_.IsOpen();
#else
  // Any file of that name goes first so the folder can take the name; held_ is true only if both
  // the folder and the file inside it were made.
  platform::DeleteFile(path_);
  held_ = platform::CreateDirectory(path_) &&
          platform::File::Open(path_ + "\\in-use", platform::kAccessWrite, platform::kShareNone,
                               platform::Disposition::kCreateAlways)
              .IsOpen();
#endif
  // A failed hold is only reported: the object still exists, and Release then does nothing.
  EXPECT_TRUE(held_) << "cannot hold " << windowsPath;
}

void HeldFile::Release() {
  // Release may run twice (explicitly and then from the destructor); the flag makes the second
  // call do nothing.
  if (!held_) return;
  held_ = false;
#ifdef _WIN32
  file_.Close();
#else
  // The inner file is removed before the folder, because a folder must be empty to be removed.
  platform::DeleteFile(path_ + "\\in-use");
  platform::RemoveDirectory(path_);
#endif
}

std::string MakeHiddenFolder(const std::string& parent, const std::string& name) {
  // The parent must end with a backslash: parent "...\\Profiles\\" and name "x" give
  // "...\\Profiles\\.x".
  std::string folder = parent + "." + name;
  std::filesystem::create_directories(platform::NativePath(folder));
#ifdef _WIN32
  MarkHidden(folder);
#endif
  return folder + "\\";
}

void RemoveTree(const std::string& windowsPath) {
  std::error_code ignored;
  std::filesystem::remove_all(platform::NativePath(windowsPath), ignored);
}

std::string InstallerTest::Win(const std::string& relative) const {
  std::string base = root_.dir().windows();
  // "C:\\t" becomes "C:\\t\\", so relative never needs a leading backslash.
  if (base.empty() || base.back() != '\\') base += '\\';
  return base + relative;
}

void InstallerTest::UseMainPath(const std::string& windowsFolder) {
  SetRegText(reg::CurrentUser(), "Software\\Kelvaron", "MainPath", windowsFolder);
}

void InstallerTest::Put(const std::string& windowsPath, const std::vector<uint8_t>& content) {
  // The folders on the way, one level at a time.
  for (size_t at = windowsPath.find('\\', 3); at != std::string::npos; at = windowsPath.find('\\', at + 1)) {
    platform::CreateDirectory(windowsPath.substr(0, at));
  }
  platform::File file = platform::File::Open(windowsPath, platform::kAccessWrite, platform::kShareNone,
                                             platform::Disposition::kCreateAlways);
  ASSERT_TRUE(file.IsOpen()) << windowsPath << " error " << platform::GetLastError();
  uint32_t done = 0;
  // Empty content skips Write, which leaves a zero-length file.
  ASSERT_TRUE(content.empty() || file.Write(content.data(), static_cast<uint32_t>(content.size()), &done));
  ASSERT_TRUE(file.Close());
}

std::vector<uint8_t> InstallerTest::Get(const std::string& windowsPath) {
  platform::File file = platform::File::Open(windowsPath, platform::kAccessRead, platform::kShareRead,
                                             platform::Disposition::kOpenExisting);
  std::vector<uint8_t> content;
  uint64_t size = 0;
  // A file that cannot be opened, for example one held without sharing, reads as empty, just like
  // an empty file.
  if (!file.IsOpen() || !file.GetSize(&size)) return content;
  content.resize(static_cast<size_t>(size));
  uint32_t done = 0;
  // A short read also clears the content, so callers only ever see the whole file or nothing.
  if (size > 0 && (!file.Read(content.data(), static_cast<uint32_t>(size), &done) || done != size)) content.clear();
  return content;
}

bool InstallerTest::Exists(const std::string& windowsPath) { return platform::PathExists(windowsPath); }

InstallerCore::InstallerCore(const char* commandLine, int showCommand)
    : core_(StartCore(nullptr, commandLine, showCommand, nullptr)) {
  EXPECT_NE(core_, nullptr);
}

InstallerCore::~InstallerCore() { StopCore(core_); }

SystemApp* InstallerCore::app() const {
  // With no core there is no app, and the call returns null instead of failing.
  return core_ ? static_cast<SystemApp*>(core_->GetSingleton(kTypeSystemApp)) : nullptr;
}

}  // namespace setuptest
