// BinaryStream: a file on disk, one system call per transfer.
#include <climits>
#include <new>

#include "internal.h"
#include "klv2/core.h"
#include "klv2/streams.h"
#include "klv2/strings.h"
#include "memblock.h"
#include "platform/file.h"

namespace KLV2 {
namespace {

// Stream facet over one platform::File. Each Read or Write call goes straight to the file with no
// buffering, and the mode, hint and option settings apply at the next Open.
class BinaryStreamImp final : public ElementImp<BinaryStream, kTypeBinaryStream>, public Stream {
 public:
  Facet* GetFacet(int facetId) override {
    // Only the Stream facet is exposed; every other facet id yields null.
    return facetId == kFacetStream ? static_cast<Stream*>(this) : nullptr;
  }

  int Destroy() override {
    // Closing first lets the truncation step in Close run while the file is still open.
    Close();
    path_.reset();
    return ElementImp::Destroy();
  }

  const char* GetPath() override { return path_ ? path_->GetText() : nullptr; }

  int SetPath(const char* path) override {
    // A null path clears the stored path, so a later Open returns kCannotOpen.
    if (path == nullptr) {
      path_.reset();
      return kOk;
    }
    // The String is created on first use and then reused for later paths.
    if (!path_) {
      path_ = MakeHeld<String>(kTypeString);
      if (!path_) return kFail;
    }
    return path_->Set(path);
  }

  int Open() override {
    // An already-open stream is refused, so an open handle is never replaced.
    if (file_.IsOpen()) return kFail;
    const char* path = GetPath();
    if (path == nullptr) return kCannotOpen;
    bool exists = platform::PathExists(path);
    // Any mode other than read or write opens for both.
    uint32_t access = platform::kAccessRead | platform::kAccessWrite;
    if (mode_ == kModeRead) {
      // Read mode requires an existing file, because kOpenAlways would otherwise create an empty
      // one.
      if (!exists) return kFail;
      access = platform::kAccessRead;
    } else if (mode_ == kModeWrite) {
      access = platform::kAccessWrite;
    }
    // Any hint other than sequential maps to random access.
    uint32_t hints = hint_ == kHintSequential ? platform::kHintSequential : platform::kHintRandom;
    file_ = platform::File::Open(path, access, platform::kShareRead,
                                 platform::Disposition::kOpenAlways, hints);
    if (!file_.IsOpen()) return kCannotOpen;
    // The error flag and the written marker start fresh with each Open.
    error_ = 0;
    written_ = false;
    return kOk;
  }

  int GetStatus() override { return file_.IsOpen() ? kOk : kFail; }

  int Close() override {
    if (!file_.IsOpen()) return kFail;
    // When nothing was written, seeking to the end makes position equal size, so nothing is cut.
    // After writes, the file is cut at the current position. For example, writing 10 bytes at
    // offset 0 of a 100-byte file leaves a 10-byte file.
    if (!written_) file_.Seek(0, platform::SeekOrigin::kEnd);
    uint64_t position = 0;
    uint64_t size = 0;
    // If the position or size cannot be read, no truncation is tried and the close counts as
    // successful.
    bool cut = true;
    if (file_.Seek(0, platform::SeekOrigin::kCurrent, &position) && file_.GetSize(&size) &&
        position != size) {
      cut = file_.SetEnd();
    }
    file_.Close();
    if (!cut) {
      // The error flag stays set after the file is closed, so HasError still reports the failed
      // truncation.
      error_ = 1;
      return kFail;
    }
    return kOk;
  }

  int HasError() override { return error_; }

  int GetSize(int* size) override {
    uint64_t value = 0;
    // Sizes above INT_MAX fail because the interface reports an int.
    if (!file_.IsOpen() || !file_.GetSize(&value) || value > static_cast<uint64_t>(INT_MAX)) {
      return kFail;
    }
    if (size) *size = static_cast<int>(value);
    return kOk;
  }

  int GetPosition(int* position) override {
    uint64_t value = 0;
    if (!file_.IsOpen() || !file_.Seek(0, platform::SeekOrigin::kCurrent, &value) ||
        value > static_cast<uint64_t>(INT_MAX)) {
      return kFail;
    }
    if (position) *position = static_cast<int>(value);
    return kOk;
  }

  int Seek(int position) override {
    // Negative positions are rejected before the file is touched; a successful seek clears the
    // error flag.
    bool ok = position >= 0 && file_.IsOpen() && file_.Seek(position, platform::SeekOrigin::kBegin);
    error_ = ok ? 0 : 1;
    return ok ? kOk : kFail;
  }

  int GetMode() override { return mode_; }
  int SetOption(int option) override {
    // Settings change only while closed.
    if (file_.IsOpen()) return kFail;
    option_ = option;
    return kOk;
  }
  int SetMode(int mode) override {
    if (file_.IsOpen()) return kFail;
    mode_ = mode;
    return kOk;
  }
  int GetAccessHint() override { return hint_; }
  int SetAccessHint(int hint) override {
    if (file_.IsOpen()) return kFail;
    hint_ = hint;
    return kOk;
  }
  int GetOption() override { return option_; }

  int Write16(short value) override { return WriteLE16(this, value); }
  int Write32(int value) override { return WriteLE32(this, value); }
  int WriteFloat(float value) override { return WriteLEFloat(this, value); }
  int WriteDouble(double value) override { return WriteLEDouble(this, value); }
  int Write(const void* data, int count) override {
    if (count < 0 || (data == nullptr && count > 0)) {
      error_ = 1;
      return 0;
    }
    // This is marked before the transfer, so even a failed write makes Close cut the file at the
    // position reached.
    written_ = true;
    uint32_t done = 0;
    if (!file_.Write(data, static_cast<uint32_t>(count), &done)) error_ = 1;
    // The result is the byte count actually written, which can be less than count.
    return static_cast<int>(done);
  }

  // Typed reads flag only a failed call; Read also flags a short one.
  int Read16(short* value) override { return ReadTyped(value, 2); }
  int Read32(int* value) override { return ReadTyped(value, 4); }
  int ReadFloat(float* value) override { return ReadTyped(value, 4); }
  int ReadDouble(double* value) override { return ReadTyped(value, 8); }
  int Read(void* data, int count) override {
    if (count < 0 || (data == nullptr && count > 0)) {
      error_ = 1;
      return 0;
    }
    uint32_t done = 0;
    // A short read is flagged. For example, asking for 10 bytes with 4 left returns 4 and sets the
    // error flag.
    if (!file_.Read(data, static_cast<uint32_t>(count), &done) ||
        done < static_cast<uint32_t>(count)) {
      error_ = 1;
    }
    return static_cast<int>(done);
  }

 private:
  // Only widths 2, 4 and 8 are used, and the 8-byte array fits the largest.
  template <class T>
  int ReadTyped(T* value, int width) {
    uint8_t bytes[8];
    uint32_t done = 0;
    if (!file_.Read(bytes, static_cast<uint32_t>(width), &done)) {
      error_ = 1;
      return static_cast<int>(done);
    }
    // On a short read the value is left untouched; the returned count, below width, tells the
    // caller.
    if (static_cast<int>(done) == width && value != nullptr) {
      if (width == 2) {
        uint16_t bits = GetLE16(bytes);
        // The assembled bits are copied rather than converted, so float and double receive the
        // stored bit pattern unchanged.
        std::memcpy(value, &bits, 2);
      } else if (width == 4) {
        uint32_t bits = GetLE32(bytes);
        std::memcpy(value, &bits, 4);
      } else {
        uint64_t bits = GetLE64(bytes);
        std::memcpy(value, &bits, 8);
      }
    }
    return static_cast<int>(done);
  }

  Held<String> path_;
  platform::File file_;
  // The flag is 0 or 1. Open and a successful Seek clear it.
  int error_ = 0;
  bool written_ = false;
  int mode_ = 0;
  int hint_ = 0;
  int option_ = 0;
};

}  // namespace

// The nothrow form yields null instead of throwing when allocation fails.
Element* NewBinaryStreamImp() { return new (std::nothrow) BinaryStreamImp(); }

}  // namespace KLV2
