// Opens the input as a "KLV" archive file and reads every entry into memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "klv2/klv2.h"
#include "platform/paths.h"

namespace {

// The input is written to a file of this process, removed at exit.
struct InputFile {
  // The random number in the name keeps fuzz processes running side by side from writing one file.
  // The function-local static's destructor removes the file at normal exit.
  std::string path = (std::filesystem::temp_directory_path() /
                      ("klv2-fuzz-" + std::to_string(std::random_device{}()) + ".klv"))
                         .string();
  ~InputFile() { std::remove(path.c_str()); }
};

const std::string& NativeFile() {
  static const InputFile file;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace KLV2;
  // The library core is started once per process and never released. If it fails to start, every
  // input is skipped.
  static Core* core = StartLibraryCore();
  if (core == nullptr) return 0;
  // Each input overwrites the same file, since "wb" truncates it, and the file is closed before
  // the archive opens it.
  std::FILE* file = std::fopen(NativeFile().c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  Held<Archive> archive = MakeHeld<Archive>(kTypeArchive);
  if (!archive) return 0;
  archive->Open(platform::WindowsPath(NativeFile()).c_str());
  std::vector<std::string> names;
  // All names are gathered from a snapshot iterator, and the iterator is released before any entry
  // is opened. A null name is kept as an empty string.
  if (Iterator* entries = archive->GetIterator(kIterSnapshot)) {
    for (entries->First(); !entries->IsEnd(); entries->Next()) {
      const char* name = static_cast<ArchiveEntry*>(entries->Current())->GetName();
      names.push_back(name ? name : "");
    }
    archive->ReleaseIterator(&entries);
  }
  std::vector<uint8_t> content;
  for (const std::string& name : names) {
    archive->HasEntry(name.c_str());
    IsSafeEntryName(name.c_str());
    if (Stream* stream = archive->OpenEntry(name.c_str())) {
      int length = 0;
      stream->GetSize(&length);
      // A zero or negative size reads nothing, and the one buffer is reused for every entry.
      content.resize(static_cast<size_t>(length > 0 ? length : 0));
      if (length > 0) stream->Read(content.data(), length);
      archive->CloseEntry();
    }
  }
  archive->Close();
  return 0;
}
