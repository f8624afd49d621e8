// File version resources on Linux: the version resource of PE files, read
// with the portable reader (pe_version.h) through platform::File.
#include "platform/version.h"

#include <vector>

#include "pe_version.h"
#include "platform/error.h"
#include "platform/file.h"

namespace platform {
namespace {

class FileSource final : public pe::ByteSource {
 public:
  explicit FileSource(File& file) : file_(file) {
    if (!file_.GetSize(&size_)) size_ = 0;
  }
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* buffer, uint32_t size) override {
    if (offset > size_ || size > size_ - offset) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    while (size) {
      uint32_t done = 0;
      if (!file_.ReadAt(offset, out, size, &done) || done == 0) return false;
      out += done;
      offset += done;
      size -= done;
    }
    return true;
  }

 private:
  File& file_;
  uint64_t size_ = 0;
};

// Opens the file read-only and finds its version resource. On failure the
// error number is recorded and false returned.
bool Locate(std::string_view path, File* file, uint64_t* offset, uint32_t* size) {
  *file = File::Open(path, kAccessRead, kShareRead | kShareWrite | kShareDelete, Disposition::kOpenExisting);
  if (!file->IsOpen()) return false;
  FileSource source(*file);
  if (uint32_t error = pe::FindVersionResource(source, offset, size)) {
    SetLastError(error);
    return false;
  }
  return true;
}

}  // namespace

uint32_t GetFileVersionInfoSize(std::string_view path) {
  File file;
  uint64_t offset = 0;
  uint32_t size = 0;
  if (!Locate(path, &file, &offset, &size)) return 0;
  return pe::BlockSize(size);
}

bool GetFileVersionInfo(std::string_view path, uint32_t size, void* block) {
  if (!block) {
    SetLastError(err::kInvalidParameter);
    return false;
  }
  File file;
  uint64_t offset = 0;
  uint32_t resourceSize = 0;
  if (!Locate(path, &file, &offset, &resourceSize)) return false;
  // A block too small for what the reader writes is refused rather than cut.
  if (size < pe::BlockSize(resourceSize)) {
    SetLastError(err::kInsufficientBuffer);
    return false;
  }
  std::vector<uint8_t> resource(resourceSize);
  FileSource source(file);
  if (!source.ReadAt(offset, resource.data(), resourceSize)) {
    SetLastError(err::kResourceDataNotFound);
    return false;
  }
  pe::BuildBlock(resource.data(), resourceSize, static_cast<uint8_t*>(block));
  return true;
}

bool VerQueryValue(const void* block, std::string_view subBlock, const void** value, uint32_t* length) {
  return pe::QueryValue(block, subBlock, value, length);
}

}  // namespace platform
