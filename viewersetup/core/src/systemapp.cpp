// SystemApp: the per-core application object, and the private temporary
// folder it makes for the run.
#include <atomic>
#include <cstdio>
#include <new>
#include <string>

#include "internal.h"
#include "klv2/containers.h"
#include "klv2/files.h"
#include "klv2/strings.h"
#include "klv2/system.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/messages.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace KLV2 {

namespace reg = platform::reg;

namespace {

// Paths built here are cut to 259 characters.
constexpr size_t kMaxPath = 260;
constexpr int kTempFolderAttempts = 30;
// Computer names longer than 15 characters are not stored.
constexpr int kComputerNameRoom = 15;

// MainPath sits under this subkey for both the current user and the local machine. The '^' prefix
// makes RegistryValue use a named value instead of the default value of a subkey.
constexpr char kProductKey[] = "Software\\Kelvaron";
constexpr char kMainPathValue[] = "^MainPath";
constexpr char kWindowsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
constexpr char kWindowsNtKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\";
constexpr char kDefaultProgramFiles[] = "C:\\Program Files";

// The attempts of every SystemApp of the process.
std::atomic<uint32_t> g_tempFolderCounter{0};

// Adds a backslash unless the text is empty or already ends in a separator.
std::string WithSeparator(std::string folder) {
  if (!folder.empty() && !IsSeparator(folder.back())) folder += '\\';
  return folder;
}

// Opens the product key under a root, making it when it is missing.
void OpenProductKey(RegistryKey* key, reg::HKey root) {
  key->SetRoot(root);
  if (key->Open(kProductKey) != 0) {
    key->CreateKey(kProductKey);
    key->Open(kProductKey);
  }
}

// Reads the product's MainPath under a root (the key is made when missing).
std::string ReadMainPath(reg::HKey root) {
  RegistryKey key;
  OpenProductKey(&key, root);
  RegistryValue value(kMainPathValue);
  value.Read(key);
  key.Close();
  return value.GetText() ? value.GetText() : "";
}

// Returns the result of RegistryValue::Write, which is 0 or -1.
int WriteMainPath(reg::HKey root, const char* path) {
  RegistryKey key;
  OpenProductKey(&key, root);
  RegistryValue value(kMainPathValue);
  value.SetText(path);
  int result = value.Write(key);
  key.Close();
  return result;
}

// A named value of a machine key, or empty.
std::string ReadMachineValue(const char* subKey, const char* name) {
  RegistryKey key;
  if (key.Open(subKey) != 0) return std::string();
  RegistryValue value(name);
  value.Read(key);
  return value.GetText() ? value.GetText() : "";
}

// Init fills the cached texts once. Getters return pointers into these strings, and setters
// replace them. Destroy needs files_ and tempFolder_ for cleanup, so it releases the fields only
// after removing the temp folder.
class SystemAppImp final : public ElementImp<SystemApp, kTypeSystemApp> {
 public:
  SystemAppImp(InstanceHandle instance, const char* commandLine, int showCommand)
      : instance_(instance), showCommand_(showCommand), commandLineGiven_(commandLine ? commandLine : "") {}

  int Init() override {
    // The command line is kept only for a program that was shown.
    if (showCommand_ > 0) SetHeldText(&commandLine_, commandLineGiven_.c_str());
    files_ = MakeHeld<FileFunc>(kTypeFileFunc);
    // Without a FileFunc, only the OS version is read. Every folder stays null, yet Init still
    // reports kOk.
    if (!files_) {
      ReadVersion();
      return kOk;
    }
    files_->AddRef();

    // GetMainPath(0) falls back to the Program Files path when the registry has none. For example,
    // "C:\Program Files\Kelvaron\" makes the box folder "C:\Program
    // Files\Kelvaron\KelvaronBox2010\".
    std::string main = GetMainPath(0) ? GetMainPath(0) : "";
    SetHeldText(&boxFolder_, (main + "KelvaronBox2010\\").c_str());
    SetHeldText(&viewerFolder_, (main + "Viewer\\").c_str());
    SetHeldText(&viewer3Folder_, (main + "Viewer3\\").c_str());

    std::string module = platform::GetModuleFileName(instance_);
    // The path is cut to 259 characters before the last separator is found, and the folder keeps
    // its trailing separator. A path with no separator leaves moduleFolder_ null.
    if (module.size() > kMaxPath - 1) module.resize(kMaxPath - 1);
    size_t slash = module.find_last_of("\\/");
    if (slash != std::string::npos) SetHeldText(&moduleFolder_, module.substr(0, slash + 1).c_str());

    // Up to 30 names are tried, each with a fresh counter and tick, so a name that already exists
    // moves on to the next attempt. If all attempts fail, tempFolder_ stays null and Destroy skips
    // the cleanup.
    for (int attempt = 0; attempt < kTempFolderAttempts && !tempFolder_; ++attempt) {
      std::string folder = platform::GetTempPath();
      uint32_t counter = ++g_tempFolderCounter;
      folder += TempFolderName(counter, platform::GetTickCount());
      // Only a folder this run made is its own: an existing one (another
      // run's, or one somebody prepared) is never taken.
      if (CreatePrivateFolder(folder.c_str()) == kOk) SetHeldText(&tempFolder_, folder.c_str());
    }

    std::string desktop;
    if (platform::GetKnownFolder(platform::KnownFolder::kDesktop, &desktop)) {
      SetHeldText(&desktopFolder_, desktop.c_str());
    }
    std::string localData;
    if (platform::GetKnownFolder(platform::KnownFolder::kLocalAppData, &localData)) {
      // The "Kelvaron\" subfolder is created with CreateFolders, whose result is ignored.
      localData = WithSeparator(localData) + "Kelvaron\\";
      SetHeldText(&localDataFolder_, localData.c_str());
      files_->CreateFolders(localData.c_str());
    }

    std::string computer;
    if (platform::GetComputerName(&computer) && computer.size() <= kComputerNameRoom) {
      SetHeldText(&computerName_, computer.c_str());
    }

    std::string product = ReadMachineValue(kWindowsNtKey, "^ProductName");
    if (!product.empty()) {
      SetHeldText(&productName_, product.size() >= 11 ? product.c_str() + 10 : product.c_str());
    }
    ReadVersion();
    return kOk;
  }

  // CleanTempFolder deletes the folder's files before RemoveFolder is asked to remove the folder
  // itself. files_ is released last, because both steps use it.
  int Destroy() override {
    if (tempFolder_) {
      CleanTempFolder();
      if (files_) files_->RemoveFolder(tempFolder_->GetText());
    }
    for (Held<String>* text : {&commandLine_, &programFiles_, &mainPath_, &boxFolder_, &viewerFolder_,
                               &viewer3Folder_, &moduleFolder_, &tempFolder_, &desktopFolder_,
                               &localDataFolder_, &computerName_, &productName_}) {
      text->reset();
    }
    files_.reset();
    return ElementImp::Destroy();
  }

  int GetOSMajor() override { return osMajor_; }
  int GetOSMinor() override { return osMinor_; }
  InstanceHandle GetInstance() override { return instance_; }
  int GetShowCommand() override { return showCommand_; }

  // A null text becomes empty and a null caption becomes "Error". The MessageBox result is
  // returned.
  int ShowError(const char* text, const char* caption) override {
    return platform::MessageBox(text ? text : "", caption ? caption : "Error", platform::kMbIconError);
  }

  int ShowInfo(const char* text, const char* caption) override {
    return platform::MessageBox(text ? text : "", caption ? caption : "Info", platform::kMbOk);
  }

  // Collects files only at depth 0, not folders. Each result is a String name appended to the
  // folder, which already ends in a separator. Subfolders and their contents stay, and the result
  // list goes back through ReleaseResults.
  void CleanTempFolder() override {
    const char* folder = GetTempFolder();
    if (folder == nullptr || !files_) return;
    Held<FileSystemIterator> walker = MakeHeld<FileSystemIterator>(kTypeFileSystemIterator);
    if (!walker) return;
    walker->SetRoot(folder);
    walker->SetMaxDepth(0);
    walker->SetReportFolders(0);
    walker->SetReportFiles(1);
    walker->SetHiddenSelection(0);
    walker->SetCollect(1);
    walker->Run(0);
    Iterator* found = walker->GetResults(nullptr);
    if (found == nullptr) return;
    for (found->First(); !found->IsEnd(); found->Next()) {
      Element* element = found->Current();
      if (element == nullptr || element->GetType() != kTypeString) continue;
      std::string path = std::string(folder) + static_cast<String*>(element)->GetText();
      files_->Delete(path.c_str());
    }
    walker->ReleaseResults(found);
  }

  // The ShellExecute result is discarded, so this always returns kOk.
  int Open(const char* text) override {
    platform::ShellExecute("", text ? text : "", "", "", platform::kSwShowNormal);
    return kOk;
  }

  // Returns 0 when WaitMessage reports true, and the kWaitTimeout code otherwise.
  int Wait(int milliseconds) override {
    return platform::WaitMessage(static_cast<uint32_t>(milliseconds)) ? 0 : static_cast<int>(platform::err::kWaitTimeout);
  }

  const char* GetCommandLine() override { return TextOf(commandLine_); }
  int SetCommandLine(const char* text) override { return SetHeldText(&commandLine_, text); }
  const char* GetModuleFolder() override { return TextOf(moduleFolder_); }
  int SetModuleFolder(const char* text) override { return SetHeldText(&moduleFolder_, text); }
  const char* GetComputerName() override { return TextOf(computerName_); }
  int SetComputerName(const char* text) override { return SetHeldText(&computerName_, text); }
  const char* GetProductName() override { return TextOf(productName_); }
  int SetProductName(const char* text) override { return SetHeldText(&productName_, text); }

  // Kinds 0 and 2 read the current user first, then the local machine, and cache the text in
  // mainPath_. An empty result is not cached, so the registry is read again on each call. Kind 0
  // then falls back to kind 1. Kind 1 rebuilds ProgramFilesDir plus "\Kelvaron\" on every call,
  // for example "C:\Program Files\Kelvaron\". Other kinds return null.
  const char* GetMainPath(int kind) override {
    switch (kind) {
      case 0:
      case 2: {
        if (IsEmpty(mainPath_)) {
          SetHeldText(&mainPath_, ReadMainPath(reg::CurrentUser()).c_str());
          if (IsEmpty(mainPath_)) SetHeldText(&mainPath_, ReadMainPath(reg::LocalMachine()).c_str());
        }
        if (kind == 0 && IsEmpty(mainPath_)) return GetMainPath(1);
        return TextOf(mainPath_);
      }
      case 1: {
        std::string folder = ReadMachineValue(kWindowsKey, "^ProgramFilesDir");
        if (folder.empty()) folder = kDefaultProgramFiles;
        folder = WithBackslash(folder) + "Kelvaron\\";
        if (folder.size() > kMaxPath - 1) folder.resize(kMaxPath - 1);
        SetHeldText(&programFiles_, folder.c_str());
        return TextOf(programFiles_);
      }
      default:
        return nullptr;
    }
  }

  // Kind 2 writes both roots and returns only the result of the local machine write. Kinds 0 and 1
  // set only programFiles_, which the next GetMainPath(1) rebuilds. Any other kind is returned
  // unchanged.
  int SetMainPath(const char* path, int kind) override {
    switch (kind) {
      case 2:
        WriteMainPath(reg::CurrentUser(), path);
        return WriteMainPath(reg::LocalMachine(), path);
      case 0:
      case 1:
        return SetHeldText(&programFiles_, path);
      default:
        return kind;
    }
  }

  const char* GetBoxFolder() override { return TextOf(boxFolder_); }
  int SetBoxFolder(const char* text) override { return SetHeldText(&boxFolder_, text); }
  const char* GetViewerFolder() override { return TextOf(viewerFolder_); }
  int SetViewerFolder(const char* text) override { return SetHeldText(&viewerFolder_, text); }
  const char* GetViewer3Folder() override { return TextOf(viewer3Folder_); }
  int SetViewer3Folder(const char* text) override { return SetHeldText(&viewer3Folder_, text); }
  const char* GetTempFolder() override { return TextOf(tempFolder_); }
  int SetTempFolder(const char* text) override { return SetHeldText(&tempFolder_, text); }
  const char* GetDesktopFolder() override { return TextOf(desktopFolder_); }
  int SetDesktopFolder(const char* text) override { return SetHeldText(&desktopFolder_, text); }
  const char* GetLocalDataFolder() override { return TextOf(localDataFolder_); }
  int SetLocalDataFolder(const char* text) override { return SetHeldText(&localDataFolder_, text); }

 private:
  // Null when the field was never set.
  static const char* TextOf(const Held<String>& text) { return text ? text->GetText() : nullptr; }
  // True when the field is unset or holds zero-length text.
  static bool IsEmpty(const Held<String>& text) { return !text || text->GetLength() == 0; }
  // "C:\Program Files" + "\" (no second one after a trailing separator).
  static std::string WithBackslash(const std::string& folder) { return folder.empty() ? folder : folder + "\\"; }


  // The OS version fields stay 0 when the query fails.
  void ReadVersion() {
    uint32_t major = 0;
    uint32_t minor = 0;
    if (platform::GetOsVersion(&major, &minor)) {
      osMajor_ = static_cast<int>(major);
      osMinor_ = static_cast<int>(minor);
    }
  }

  InstanceHandle instance_;
  int showCommand_;
  // A copy of the constructor's text for Init to use, with null turned into empty text.
  std::string commandLineGiven_;
  int osMajor_ = 0;
  int osMinor_ = 0;
  // Used by Init, CleanTempFolder and Destroy. While it is null, the folder fields stay unset.
  Held<FileFunc> files_;
  Held<String> commandLine_;
  Held<String> programFiles_;
  Held<String> mainPath_;
  Held<String> boxFolder_;
  Held<String> viewerFolder_;
  Held<String> viewer3Folder_;
  Held<String> moduleFolder_;
  Held<String> tempFolder_;
  Held<String> desktopFolder_;
  Held<String> localDataFolder_;
  Held<String> computerName_;
  Held<String> productName_;
};

}  // namespace

// Mixes the counter and tick into a 32-bit number, printed as a signed decimal after "KLV" and
// followed by a backslash, so the name can contain a minus sign.
std::string TempFolderName(uint32_t counter, uint32_t tick) {
  uint32_t number = counter * 123456789u + ((tick + 0x48F6A1BEu) ^ 0x732A8C43u);
  char name[32];
  std::snprintf(name, sizeof name, "KLV%d\\", static_cast<int>(number));
  return name;
}

// Trailing separators are stripped first. For example, "C:\Temp\KLV5\" becomes "C:\Temp\KLV5", and
// its parent "C:\Temp\" is created with CreateFolders, whose result is ignored. A path without any
// separator, like "KLV5", is refused.
int CreatePrivateFolder(const char* path) {
  if (path == nullptr || *path == '\0') return kFail;
  std::string folder = path;
  while (!folder.empty() && IsSeparator(folder.back())) folder.pop_back();
  size_t slash = folder.find_last_of("\\/");
  if (folder.empty() || slash == std::string::npos) return kFail;
  Held<FileFunc> files = MakeHeld<FileFunc>(kTypeFileFunc);
  if (!files) return kFail;
  files->CreateFolders(folder.substr(0, slash + 1).c_str());
  // One level, and only when it is not there yet.
  return platform::CreateDirectory(folder) ? kOk : kFail;
}

// Uses nothrow new, so a failed allocation yields nullptr.
Element* NewSystemAppImp(InstanceHandle instance, const char* commandLine, int showCommand) {
  return new (std::nothrow) SystemAppImp(instance, commandLine, showCommand);
}

}  // namespace KLV2
