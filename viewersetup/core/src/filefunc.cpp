// FileFunc: stateless file operations.
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "internal.h"
#include "klv2/core.h"
#include "klv2/files.h"
#include "klv2/streams.h"
#include "platform/file.h"

namespace KLV2 {
namespace {

// The folder part of a path (drive + directory), as a FilePath gives it.
std::string FolderPart(const char* path) {
  // Setting the file name to null leaves drive plus directory: "C:\a\b.txt" gives "C:\a\"; a path
  // with no drive colon, or a FilePath that cannot be made, gives an empty text.
  Held<FilePath> filePath = MakeHeld<FilePath>(kTypeFilePath);
  if (!filePath) return std::string();
  filePath->Set(path);
  filePath->SetFileName(nullptr);
  const char* text = filePath->GetText();
  return text ? text : "";
}

// An open BinaryStream with its Stream facet.
struct OpenedStream {
  // stream points at a facet of element and is usable only while element still holds it.
  Held<BinaryStream> element;
  Stream* stream = nullptr;
};

// Creates a BinaryStream on the path and opens it in the mode: the open's
// result, 1 when the element cannot be made.
int OpenStream(const char* path, int mode, OpenedStream* out) {
  out->element = MakeHeld<BinaryStream>(kTypeBinaryStream);
  if (!out->element) return kFail;
  out->stream = FacetOf<Stream>(out->element.get());
  if (out->element->SetPath(path) != kOk) return kFail;
  out->stream->SetMode(mode);
  return out->stream->Open();
}

// Destroy empties the core's FileFunc slot when it points here, so the core keeps no pointer to a
// destroyed element.
class FileFuncImp final : public ElementImp<FileFunc, kTypeFileFunc> {
 public:
  int Destroy() override {
    ClearSingletonIfSelf(kTypeFileFunc, this);
    return ElementImp::Destroy();
  }

  int FolderExists(const char* path) override {
    std::string folder = FolderPart(path);
    // An empty folder part counts as present; otherwise the trailing separator goes before the
    // check, so "C:\a\b.txt" asks about "C:\a".
    if (folder.empty() || !IsSeparator(folder.back())) return kOk;
    folder.pop_back();
    return Exists(folder.c_str());
  }

  int CreateFolders(const char* path) override {
    std::string folder = FolderPart(path);
    if (folder.empty()) return kOk;
    // Most folders are there already: one look settles it.
    std::string whole = folder;
    while (whole.size() > 1 && IsSeparator(whole.back())) whole.pop_back();
    if (Exists(whole.c_str()) == kOk) return kOk;
    // Each prefix ending before a separator is created when missing: "C:\a\b\" tries "C:", "C:\a"
    // and "C:\a\b". A failed create is not reported; only the final check decides the result.
    for (size_t i = 0; i < folder.size(); ++i) {
      if (!IsSeparator(folder[i])) continue;
      std::string prefix = folder.substr(0, i);
      if (!prefix.empty() && Exists(prefix.c_str()) != kOk) platform::CreateDirectory(prefix);
    }
    if (IsSeparator(folder.back())) folder.pop_back();
    return Exists(folder.c_str());
  }

  int RemoveFolder(const char* path) override {
    return (path && platform::RemoveDirectory(path)) ? kOk : kFail;
  }

  int Exists(const char* path) override {
    return (path && *path && platform::PathExists(path)) ? kOk : kFail;
  }

  int Copy(const char* source, const char* target) override {
    OpenedStream in;
    OpenedStream out;
    if (OpenStream(source, kModeRead, &in) != kOk) return kFail;
    if (OpenStream(target, kModeWrite, &out) != kOk) {
      in.stream->Close();
      return kFail;
    }
    int size = 0;
    int result = in.stream->GetSize(&size);
    char chunk[4096];
    // An empty source still empties the target: the empty write makes the
    // close cut it.
    if (result == kOk && size == 0 && out.stream->Write(chunk, 0) != 0) result = kFail;
    for (int done = 0; result == kOk && done < size;) {
      // The smaller of what is left and the chunk: 10000 bytes go over as 4096, 4096 and 1808.
      int want = size - done < static_cast<int>(sizeof chunk) ? size - done : static_cast<int>(sizeof chunk);
      if (in.stream->Read(chunk, want) != want || out.stream->Write(chunk, want) != want) {
        result = kFail;
      }
      done += want;
    }
    in.stream->Close();
    // The target is closed even after a failure, and a failed close fails the copy.
    if (out.stream->Close() != kOk) result = kFail;
    if (result != kOk) return kFail;
    return out.stream->HasError() ? kFail : kOk;
  }

  int Delete(const char* path) override {
    return (path && platform::DeleteFile(path)) ? kOk : kFail;
  }

  int Rename(const char* from, const char* to) override {
    return (from && to && platform::RenameFile(from, to)) ? kOk : kFail;
  }

  // A null or unopenable path gives kCannotOpen rather than the kFail the other calls use; the
  // file is closed again at once.
  int CreateEmpty(const char* path) override {
    if (path == nullptr) return kCannotOpen;
    platform::File file = platform::File::Open(path, platform::kAccessWrite, platform::kShareNone,
                                               platform::Disposition::kCreateAlways);
    if (!file.IsOpen()) return kCannotOpen;
    file.Close();
    return kOk;
  }

  int WriteWholeFile(const char* path, const void* data, int size) override {
    // A null data pointer is allowed only with a size of zero; negative sizes are refused.
    if (size < 0 || (data == nullptr && size > 0)) return kFail;
    OpenedStream out;
    if (OpenStream(path, kModeWrite, &out) != kOk) return kFail;
    // Also for no bytes: the write makes the close cut the file there.
    int written = out.stream->Write(data, size);
    int closed = out.stream->Close();
    return (written == size && closed == kOk && !out.stream->HasError()) ? kOk : kFail;
  }

  // On success the caller owns *data, a block of length + extra bytes from AllocMemory whose first
  // length bytes are the file and the rest unset: 100 bytes with extra 1 give 101, room for a
  // terminator. The outputs stay untouched on failure.
  int ReadWholeFile(const char* path, char** data, int* size, int extra) override {
    if (data == nullptr || size == nullptr || extra < 0) return kFail;
    OpenedStream in;
    if (OpenStream(path, kModeRead, &in) != kOk) return kFail;
    int length = 0;
    // The sum is formed in long long, so a length plus extra beyond INT_MAX is refused instead of
    // wrapping.
    if (in.stream->GetSize(&length) != kOk || static_cast<long long>(length) + extra > INT_MAX) {
      in.stream->Close();
      return kFail;
    }
    HeapText block(static_cast<char*>(AllocMemory(static_cast<size_t>(length) + static_cast<size_t>(extra))));
    // An empty file skips the read and still hands back the block.
    bool ok = block && (length == 0 || in.stream->Read(block.get(), length) == length);
    in.stream->Close();
    if (!ok) return kFail;
    *size = length;
    *data = block.release();
    return kOk;
  }
};

}  // namespace

Element* NewFileFuncImp() { return new (std::nothrow) FileFuncImp(); }

}  // namespace KLV2
