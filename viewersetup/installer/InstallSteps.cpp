// The installation steps.
#include "InstallSteps.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/abi.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/resource.h"
#include "platform/shell.h"

namespace viewersetup {

using namespace KLV2;

namespace {

using RegisterServerFn = long(KOV_STDCALL*)();

// Folder names end in a backslash because they are appended as directories or used as archive
// entry prefixes.
constexpr char kDriversFolder[] = "Drivers01\\";
constexpr char kFirefoxPrefix[] = "FireFox\\";
constexpr char kProfilesFolder[] = "Mozilla\\Firefox\\Profiles\\";
constexpr char kExtensionsFolder[] = "extensions\\";
constexpr char kControlEntry[] = "ActiveX\\KLVCtrl1.dll";
constexpr char kControlName[] = "KLVCtrl.dll";
constexpr const char* kOldDrivers[] = {"Kern01.old", "SoundW32.old", "DeviceW32.old", "GfxDX7.old", "GfxOGL.old"};
constexpr const char* kDrivers[] = {"Kern01.dll", "SoundW32.dll", "DeviceW32.dll",
                                    "GfxDX7.dll", "GfxOGL.dll",   "Kern01.txt"};
constexpr const char* kControls[] = {"KLVCtrl.dll", "KLVCtrl1.dll", "KLVCtrl2.dll", "KLVCtrl3.dll",
                                     "KLVCtrl4.dll"};

// The SystemApp singleton of the running core, or null when no core runs.
SystemApp* TheSystemApp() {
  Core* core = CurrentCore();
  return core ? static_cast<SystemApp*>(core->GetSingleton(kTypeSystemApp)) : nullptr;
}

// The viewer folder as a path, and the file functions: 0, 1 without the
// SystemApp, 2 when an element cannot be made.
struct ViewerFolder {
  Held<FilePath> path;
  Held<FileFunc> files;

  // The path is set to the viewer folder text; later steps append directories and file names to
  // it.
  int Make() {
    SystemApp* app = TheSystemApp();
    if (app == nullptr) return kFail;
    path = MakeHeld<FilePath>(kTypeFilePath);
    files = MakeHeld<FileFunc>(kTypeFileFunc);
    if (!path || !files) return kNoElement;
    path->Set(app->GetViewerFolder());
    return kOk;
  }
};

// Deletes each existing file of the path's folder, in order, until one cannot
// be deleted: false then (the rest are not touched).
template <size_t N>
bool DeleteUntilLocked(FilePath* path, FileFunc* files, const char* const (&names)[N]) {
  for (const char* name : names) {
    // Each name replaces the previous file name, so the path ends on the last name tried.
    path->SetFileName(name);
    if (files->Exists(path->GetText()) == kOk && files->Delete(path->GetText()) != kOk) return false;
  }
  return true;
}

// The content of an archive entry.
bool ReadEntry(Archive* archive, const char* name, std::vector<char>* content) {
  // Once an entry is open, CloseEntry runs whether the read succeeds or not. A zero-length entry
  // skips Read, and a short read fails.
  Stream* entry = archive->OpenEntry(name);
  if (entry == nullptr) return false;
  int size = 0;
  bool ok = entry->GetSize(&size) == kOk && size >= 0;
  if (ok) {
    content->assign(static_cast<size_t>(size), '\0');
    ok = size == 0 || entry->Read(content->data(), size) == size;
  }
  archive->CloseEntry();
  return ok;
}

// True when the open file holds exactly these bytes.
bool FileHolds(platform::File& file, const std::vector<char>& content) {
  // A size mismatch fails before any read. Otherwise the bytes are compared in 64 KiB chunks: a
  // file of 150000 bytes is read as 65536, 65536 and 18928.
  uint64_t size = 0;
  if (!file.GetSize(&size) || size != content.size()) return false;
  std::vector<char> chunk(64 * 1024);
  for (uint64_t done = 0; done < size;) {
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), size - done));
    uint32_t got = 0;
    if (!file.ReadAt(done, chunk.data(), want, &got) || got != want) return false;
    if (std::memcmp(chunk.data(), content.data() + done, want) != 0) return false;
    done += want;
  }
  return true;
}

}  // namespace

int ExtractArchiveResource(int resourceId, const char* target) {
  const void* data = nullptr;
  uint32_t size = 0;
  if (target == nullptr || resourceId < 0 ||
      !platform::FindResource(nullptr, kArchiveResourceType, static_cast<uint32_t>(resourceId), &data, &size)) {
    return kFail;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  // A payload of 2 bytes or fewer, or one with 'B' in either of its first two bytes, is refused
  // before any file is touched.
  if (bytes == nullptr || size <= 2 || bytes[0] == 'B' || bytes[1] == 'B') return kFail;
  Held<FileFunc> files = MakeHeld<FileFunc>(kTypeFileFunc);
  if (!files) return kFail;
  // Creates the target's folders so the stream can open the file there; the result of this call is
  // not checked.
  files->CreateFolders(target);
  Held<BinaryStream> file = MakeHeld<BinaryStream>(kTypeBinaryStream);
  if (!file || file->SetPath(target) != kOk) return kFail;
  Stream* out = FacetOf<Stream>(file.get());
  int result = out->Open();
  if (result != kOk) return result;
  // A short write shows when the archive is opened or its entries are read.
  out->Write(bytes, static_cast<int>(size));
  out->Close();
  return kOk;
}

int InstallDrivers(Archive* archive) {
  ViewerFolder viewer;
  if (int made = viewer.Make()) return made;
  FilePath* path = viewer.path.get();
  FileFunc* files = viewer.files.get();
  // From here each file name set on the path lands in Drivers01.
  path->AppendDirectory(kDriversFolder);
  // Old leftovers are deleted without checking, so a locked one does not stop the step.
  for (const char* name : kOldDrivers) {
    path->SetFileName(name);
    files->Delete(path->GetText());
  }
  if (!DeleteUntilLocked(path, files, kDrivers)) return kFail;
  // Clearing the file name leaves the folder as the target; entries under the Drivers01 prefix are
  // extracted into it.
  path->SetFileName(nullptr);
  if (archive == nullptr) return kFail;
  return archive->ExtractAll(path->GetText(), kDriversFolder);
}

int SetToAppData(FilePath* path, const char* relativeFolder) {
  std::string folder;
  if (path == nullptr || !platform::GetKnownFolder(platform::KnownFolder::kAppData, &folder)) return kFail;
  // A backslash is added when the folder lacks a trailing separator, so the relative folder is
  // appended below it.
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
  path->Set(folder.c_str());
  path->AppendDirectory(relativeFolder);
  return kOk;
}

int InstallFirefoxExtension(Archive* archive) {
  Held<SystemConf> conf = MakeHeld<SystemConf>(kTypeSystemConf);
  if (!conf) return kNoElement;
  Held<FilePath> path = MakeHeld<FilePath>(kTypeFilePath);
  if (!path) return kNoElement;
  SetToAppData(path.get(), kProfilesFolder);
  int result = kOk;
  Held<FileSystemIterator> walker = MakeHeld<FileSystemIterator>(kTypeFileSystemIterator);
  Held<String> target = MakeHeld<String>(kTypeString);
  if (!walker || !target) {
    result = kFail;
  } else if (const char* profiles = path->GetText()) {
    walker->SetRoot(profiles);
    // Depth 0, with folders reported and collected, gives the direct subfolders of Profiles, each
    // a String that is appended to the Profiles path.
    walker->SetMaxDepth(0);
    walker->SetReportFolders(1);
    walker->SetReportFiles(0);
    walker->SetCollect(1);
    walker->Run(0);
    if (Iterator* found = walker->GetResults(nullptr)) {
      for (found->First(); !found->IsEnd(); found->Next()) {
        Element* element = found->Current();
        // Non-string results are skipped, and a null archive skips every profile.
        if (element == nullptr || element->GetType() != kTypeString || archive == nullptr) continue;
        target->Set(profiles);
        target->Append(static_cast<String*>(element)->GetText());
        target->Append(kExtensionsFolder);
        // A profile that cannot take the package does not stop the others.
        archive->ExtractAll(target->GetText(), kFirefoxPrefix);
      }
      walker->ReleaseResults(found);
    }
  }
  conf->CloseKey();
  return result;
}

int InstallActiveXControl(Archive* archive) {
  ViewerFolder viewer;
  if (int made = viewer.Make()) return made;
  FilePath* path = viewer.path.get();
  FileFunc* files = viewer.files.get();
  // Every control file must be removable before anything is written; one in use ends the step with
  // 1.
  if (!DeleteUntilLocked(path, files, kControls)) return kFail;
  path->SetFileName(kControlName);
  // KLVCtrl.dll is also the first name in kControls, so finding it here means it survived or came
  // back after its deletion.
  if (files->Exists(path->GetText()) == kOk) return kControlStillPresent;
  files->CreateFolders(path->GetText());
  if (archive == nullptr) return kFail;
  // The payload entry KLVCtrl1.dll is written under the name KLVCtrl.dll.
  int extracted = archive->ExtractFile(path->GetText(), kControlEntry);
  if (extracted != kOk) return extracted;

  // Only the control this run has just written is loaded: the file is held
  // against changes (Windows refuses writers and deleters while it is open)
  // and must hold exactly the payload's bytes.
  std::vector<char> content;
  platform::File guard = platform::File::Open(path->GetText(), platform::kAccessRead, platform::kShareRead,
                                              platform::Disposition::kOpenExisting);
  // The guard stays open through RegisterControl, since it is destroyed only after the return
  // expression runs.
  if (!guard.IsOpen() || !ReadEntry(archive, kControlEntry, &content) || !FileHolds(guard, content)) {
    return kFail;
  }
  return RegisterControl(path->GetText());
}

int RegisterControl(const char* dllPath) {
  // The apartment object lives for the whole call, around loading and DllRegisterServer.
  platform::ComApartment ole(true);
  std::unique_ptr<platform::Module> module = platform::Module::Load(dllPath ? dllPath : "");
  if (!module) return kFail;
  if (void* entry = module->Find("DllRegisterServer")) {
    RegisterServerFn registerServer;
    static_assert(sizeof registerServer == sizeof entry);
    // Copies the address into the function pointer type instead of casting between data and
    // function pointers; the static_assert requires the two sizes to match.
    std::memcpy(&registerServer, &entry, sizeof entry);
    registerServer();  // its result is not examined
  }
  // Success only means the library loaded; a library without the entry point also gives 0.
  return kOk;
}

}  // namespace viewersetup
