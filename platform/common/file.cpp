// The parts of File that are the same on both sides: ownership of the
// handle, the argument checks, and the loops that move a whole buffer with
// the side's single read and write (io.h).
#include "platform/file.h"

#include "common/io.h"
#include "platform/error.h"

namespace platform {

using common::FileSlot;
using testing::FileOp;

namespace common {

bool NotOpen() {
  SetLastError(err::kInvalidHandle);
  return false;
}

}  // namespace common

namespace {

// Reads until size bytes are in or the file ends. The offset is null for a
// read at the file position.
bool ReadLoop(intptr_t handle, void* buffer, uint32_t size, const uint64_t* offset, uint32_t* done) {
  uint32_t total = 0;
  bool ok = true;
  while (total < size) {
    uint32_t moved = 0;
    const uint64_t at = offset ? *offset + total : 0;
    if (!common::ReadFileOnce(handle, static_cast<char*>(buffer) + total, size - total, offset ? &at : nullptr,
                              &moved)) {
      ok = false;
      break;
    }
    if (moved == 0) break;  // the end of the file
    total += moved;
  }
  if (done) *done = total;
  return ok;
}

bool WriteLoop(intptr_t handle, const void* data, uint32_t size, const uint64_t* offset, uint32_t* done) {
  uint32_t total = 0;
  bool ok = true;
  while (total < size) {
    uint32_t moved = 0;
    const uint64_t at = offset ? *offset + total : 0;
    if (!common::WriteFileOnce(handle, static_cast<const char*>(data) + total, size - total,
                               offset ? &at : nullptr, &moved)) {
      ok = false;
      break;
    }
    if (moved == 0) break;  // nothing taken: a short write, not a loop forever
    total += moved;
  }
  if (done) *done = total;
  return ok;
}

}  // namespace

File::~File() { FileSlot::Release(handle_); }

File::File(File&& other) noexcept : handle_(FileSlot::Take(other.handle_)) {}

File& File::operator=(File&& other) noexcept {
  FileSlot::MoveAssign(handle_, other.handle_);
  return *this;
}

bool File::Read(void* buffer, uint32_t size, uint32_t* done) {
  if (done) *done = 0;
  if (!IsOpen()) return common::NotOpen();
  return ReadLoop(handle_, buffer, size, nullptr, done);
}

bool File::Write(const void* data, uint32_t size, uint32_t* done) {
  if (done) *done = 0;
  if (!IsOpen()) return common::NotOpen();
  if (!common::FileOperationAllowed(handle_, FileOp::kWrite)) return false;
  return WriteLoop(handle_, data, size, nullptr, done);
}

bool File::ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* done) {
  if (done) *done = 0;
  if (!IsOpen()) return common::NotOpen();
  return ReadLoop(handle_, buffer, size, &offset, done);
}

bool File::WriteAt(uint64_t offset, const void* data, uint32_t size, uint32_t* done) {
  if (done) *done = 0;
  if (!IsOpen()) return common::NotOpen();
  if (!common::FileOperationAllowed(handle_, FileOp::kWriteAt)) return false;
  return WriteLoop(handle_, data, size, &offset, done);
}

bool File::Close() {
  if (!IsOpen()) return common::NotOpen();
  return common::CloseFileHandle(FileSlot::Take(handle_));
}

}  // namespace platform
