// CompressDevice (zlib one-call packing) and CompressStream (one framed block
// held in memory).
#include <zlib.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <new>

#include "internal.h"
#include "klv2/archive.h"
#include "klv2/compress.h"
#include "memblock.h"
#include "platform/thread.h"

namespace KLV2 {
namespace {

// Every block starts with an 8-byte frame: one of these 4-byte tags, then the content length as a
// 32-bit value.
constexpr uint8_t kTagPacked[4] = {'P', 'A', 'C', 0};
constexpr uint8_t kTagStored[4] = {'R', 'A', 'W', 0};
// These status values differ from the Open results stored in the same field.
constexpr int kStatusClosed = 1;
constexpr int kStatusOpening = 17;

// The process-wide lock held around every decompression.
platform::CriticalSection& CompressionLock() {
  // A function-local static is initialised once, on first call, in a thread-safe way.
  static platform::CriticalSection lock;
  return lock;
}

class CompressDeviceImp final : public ElementImp<CompressDevice, kTypeCompressDevice> {
 public:
  int Compress(void* out, unsigned* outSize, const void* in, unsigned inSize) override {
    // On input, outSize is the capacity of out; on Z_OK it becomes the byte count produced. On
    // failure it is left unchanged.
    if (out == nullptr || outSize == nullptr) return Z_STREAM_ERROR;
    static const Bytef kNothing = 0;
    uLongf size = *outSize;
    // A null input is replaced by a one-byte dummy so zlib still receives a valid pointer. Level 9
    // asks for the smallest output.
    int result = compress2(static_cast<Bytef*>(out), &size,
                           in ? static_cast<const Bytef*>(in) : &kNothing, inSize, 9);
    if (result == Z_OK) *outSize = static_cast<unsigned>(size);
    return result;
  }

  int Uncompress(void* out, unsigned* outSize, const void* in, unsigned inSize) override {
    if (out == nullptr || outSize == nullptr || in == nullptr) return Z_STREAM_ERROR;
    uLongf size = *outSize;
    // This uses the same outSize convention as Compress; the result is zlib's own code.
    int result = uncompress(static_cast<Bytef*>(out), &size, static_cast<const Bytef*>(in), inSize);
    if (result == Z_OK) *outSize = static_cast<unsigned>(size);
    return result;
  }
};

// Holds an entire block in memory. Reading decodes the entry's framed block from source at Open;
// writing packs the gathered bytes into target at Close.
class CompressStreamImp final : public ElementImp<CompressStream, kTypeCompressStream>,
                                public Stream {
 public:
  Facet* GetFacet(int facetId) override {
    return facetId == kFacetStream ? static_cast<Stream*>(this) : nullptr;
  }

  int Init() override {
    device_ = MakeHeld<CompressDevice>(kTypeCompressDevice);
    if (!device_) return kFail;
    device_->AddRef();
    return kOk;
  }

  int Destroy() override {
    // Closing first sends any pending written content to the target.
    Close();
    device_.reset();
    return ElementImp::Destroy();
  }

  Stream* GetSource() override { return source_; }
  // Source, target and entry are stored as plain pointers and are not released by Destroy.
  void SetSource(Stream* source) override { source_ = source; }
  Stream* GetTarget() override { return target_; }
  void SetTarget(Stream* target) override { target_ = target; }
  ArchiveEntry* GetEntry() override { return entry_; }
  void SetEntry(ArchiveEntry* entry) override { entry_ = entry; }
  int GetRawMode() override { return rawMode_; }
  void SetRawMode(int rawMode) override { rawMode_ = rawMode; }

  int Open() override {
    if (status_ != kStatusClosed) return kFail;
    // The opening status keeps the settings locked while the streams are being prepared.
    status_ = kStatusOpening;
    block_.Reset();
    int result = kOk;
    // The memory-only hint skips source and target entirely, so the block starts empty and is
    // never written out.
    if (hint_ == kHintMemoryOnly) {
      status_ = kOk;
      return kOk;
    }
    // Write and read-write modes need a target, which is opened if it is not already.
    if (mode_ != kModeRead) {
      if (target_ == nullptr) {
        result = kFail;
      } else if (target_->GetStatus() != kOk) {
        result = target_->Open();
      }
    }
    if (mode_ != kModeWrite) {
      // The source is opened only if the target step succeeded. Without an entry, the block starts
      // empty.
      if (source_ == nullptr) {
        result = kFail;
      } else if (result == kOk) {
        if (source_->GetStatus() != kOk) result = source_->Open();
        // Raw mode 1 keeps the framed bytes as they are stored; otherwise the frame is checked and
        // its content decoded.
        if (result == kOk && entry_ != nullptr) result = rawMode_ == 1 ? LoadBlock() : Decode();
      }
    }
    if (result != kOk) block_.Reset();
    // A failed Open stores its error code, so Close later returns that code and resets to closed.
    status_ = result;
    return result;
  }

  int GetStatus() override { return status_; }

  int Close() override {
    // When not open, Close discards the block and returns the stored status; that is kStatusClosed
    // when it was never opened.
    if (status_ != kOk) {
      int status = status_;
      block_.Reset();
      entry_ = nullptr;
      status_ = kStatusClosed;
      return status;
    }
    int result = kOk;
    // Read-only and memory-only streams write nothing on close.
    if (hint_ != kHintMemoryOnly && mode_ != kModeRead) {
      if (target_ == nullptr) {
        result = kFail;
      } else if (rawMode_ == 0) {
        result = WriteBlock();
      } else if (block_.length == 0 ||
                 target_->Write(block_.buffer.get(), block_.length) != block_.length) {
        result = kFail;
      }
    }
    status_ = kStatusClosed;
    block_.Reset();
    entry_ = nullptr;
    return result;
  }

  int HasError() override { return block_.endFlag; }

  int GetSize(int* size) override {
    // The size is reported even when the stream is closed.
    if (size) *size = block_.length;
    return kOk;
  }
  int GetPosition(int* position) override {
    if (status_ != kOk) return kFail;
    block_.ClearEndBelowLength();
    if (position) *position = block_.position;
    return kOk;
  }
  int Seek(int position) override {
    // A position equal to length is allowed and places the stream at the end.
    if (status_ != kOk || position < 0 || position > block_.length) return kFail;
    block_.position = position;
    block_.ClearEndBelowLength();
    return kOk;
  }

  int GetMode() override { return mode_; }
  int SetOption(int option) override { return SetClosed(&option_, option); }
  int SetMode(int mode) override { return SetClosed(&mode_, mode); }
  int GetAccessHint() override { return hint_; }
  int SetAccessHint(int hint) override { return SetClosed(&hint_, hint); }
  int GetOption() override { return option_; }

  int Write16(short value) override { return WriteLE16(this, value); }
  int Write32(int value) override { return WriteLE32(this, value); }
  int WriteFloat(float value) override { return WriteLEFloat(this, value); }
  int WriteDouble(double value) override { return WriteLEDouble(this, value); }
  int Write(const void* data, int count) override {
    if (status_ != kOk) return 0;
    return block_.Write(data, count);
  }
  int Read16(short* value) override { return ReadLE16(this, value); }
  int Read32(int* value) override { return ReadLE32(this, value); }
  int ReadFloat(float* value) override { return ReadLEFloat(this, value); }
  int ReadDouble(double* value) override { return ReadLEDouble(this, value); }
  int Read(void* data, int count) override {
    // Reads return nothing once the block's end flag is set.
    if (status_ != kOk || block_.endFlag != 0) return 0;
    return block_.Read(data, count);
  }

 private:
  int SetClosed(int* setting, int value) {
    // Settings change only in the closed state; after a failed Open, Close must run first.
    if (status_ != kStatusClosed) return kFail;
    *setting = value;
    return kOk;
  }

  // The bytes the source still holds after its position; false when unknown.
  bool SourceRemaining(uint64_t* remaining) {
    int size = 0;
    int position = 0;
    if (source_->GetSize(&size) != kOk || source_->GetPosition(&position) != kOk) return false;
    *remaining = size > position ? static_cast<uint64_t>(size - position) : 0;
    return true;
  }

  // Raw mode: the stored block as it is, frame included.
  int LoadBlock() {
    int offset = entry_->GetOffset();
    int size = entry_->GetSize();
    int sourceSize = 0;
    // The sum is taken in 64 bits so a large offset plus size cannot wrap. Unlike Decode, this
    // seeks to the entry's offset instead of using the current position.
    if (offset < 0 || size < 0 || source_->GetSize(&sourceSize) != kOk ||
        static_cast<int64_t>(offset) + size > sourceSize) {
      return kFail;
    }
    HeapBytes content = AllocBytes(static_cast<size_t>(size));
    if (!content) return kFail;
    if (source_->Seek(offset) != kOk) return kFail;
    if (size > 0 && source_->Read(content.get(), size) != size) return kFail;
    if (source_->HasError()) return kFail;
    block_.Adopt(std::move(content), static_cast<size_t>(size), size);
    return kOk;
  }

  // Decoding the block at the source's position. No length field is trusted
  // beyond what the entry's block and the source can hold, and content that
  // does not come out at exactly its stated length is no content.
  int Decode() {
    uint8_t frame[8];
    if (source_->Read(frame, 8) != 8) return kFail;
    uint32_t length = GetLE32(frame + 4);
    const bool stored = std::memcmp(frame, kTagStored, 4) == 0;
    if (!stored && std::memcmp(frame, kTagPacked, 4) != 0) return kFail;  // an unknown tag
    // Empty content is written as a block of length 0; it reads back empty
    // (an empty file in an archive must extract like any other).
    if (length == 0) return kOk;
    uint64_t remaining = 0;
    if (!SourceRemaining(&remaining)) return kFail;
    int entrySize = entry_->GetSize();
    // The entry must hold at least the 8-byte frame. For example, an entry of 108 bytes leaves a
    // payload of 100.
    if (entrySize < 8) return kFail;
    uint64_t payload = static_cast<uint64_t>(entrySize) - 8;

    if (stored) {
      // Stored content fills its entry exactly.
      if (length != payload || payload > remaining || length > static_cast<uint64_t>(INT_MAX)) return kFail;
      HeapBytes content = AllocBytes(length);
      if (!content) return kFail;
      if (source_->Read(content.get(), static_cast<int>(length)) != static_cast<int>(length)) return kFail;
      block_.Adopt(std::move(content), length, static_cast<int>(length));
      return kOk;
    }
    if (payload == 0 || payload > remaining) return kFail;
    // The ratio bound caps the allocation against a small payload that claims a huge length.
    if (length > static_cast<uint64_t>(INT_MAX) || length > payload * kMaxInflateRatio) return kFail;
    HeapBytes packed = AllocBytes(static_cast<size_t>(payload));
    if (!packed) return kFail;
    if (source_->Read(packed.get(), static_cast<int>(payload)) != static_cast<int>(payload)) return kFail;
    HeapBytes content = AllocBytes(length);
    if (!content) return kFail;
    // The value goes in as the capacity and comes out as the byte count produced; anything short
    // of length is rejected.
    unsigned unpacked = length;
    int result;
    {
      // The lock covers only the Uncompress call, not the reads around it.
      std::lock_guard<platform::CriticalSection> lock(CompressionLock());
      result = device_->Uncompress(content.get(), &unpacked, packed.get(), static_cast<unsigned>(payload));
    }
    if (result != Z_OK || unpacked != length) return kFail;
    block_.Adopt(std::move(content), length, static_cast<int>(unpacked));
    return kOk;
  }

  int WriteBlock() {
    uint64_t n = static_cast<uint64_t>(block_.length);
    // Capacity is max(n, 256) times 1.5. For example, n = 1000 gives 1500 and n = 10 gives 384.
    uint64_t c = n < 256 ? 256 : n;
    uint64_t capacity = c + c / 2;
    // The capacity must fit the unsigned size passed to Compress.
    if (capacity > 0xFFFFFFFFull) return kFail;
    HeapBytes out = AllocBytes(static_cast<size_t>(capacity));
    if (!out) return kFail;
    unsigned outSize = static_cast<unsigned>(capacity);
    int packed = device_->Compress(out.get(), &outSize, block_.buffer.get(),
                                   static_cast<unsigned>(n));
    // Any compression failure, such as output not fitting the capacity, falls back to storing the
    // bytes unpacked.
    const uint8_t* tag = packed == Z_OK ? kTagPacked : kTagStored;
    const uint8_t* payload = packed == Z_OK ? out.get() : block_.buffer.get();
    int payloadSize = packed == Z_OK ? static_cast<int>(outSize) : block_.length;
    uint8_t frame[8];
    std::memcpy(frame, tag, 4);
    // Both tags record the uncompressed length n, which matches Decode's rule that stored length
    // equals payload.
    PutLE32(frame + 4, static_cast<uint32_t>(n));
    if (target_->Write(frame, 8) != 8) return kFail;
    if (payloadSize > 0 && target_->Write(payload, payloadSize) != payloadSize) return kFail;
    return target_->HasError() ? kFail : kOk;
  }

  Held<CompressDevice> device_;
  Stream* source_ = nullptr;
  Stream* target_ = nullptr;
  ArchiveEntry* entry_ = nullptr;
  MemoryBlock block_;
  int status_ = kStatusClosed;
  int rawMode_ = 0;
  int mode_ = 0;
  int hint_ = 0;
  int option_ = 0;
};

}  // namespace

// Applies the same frame checks as Decode but streams the content to the sink in 64 KiB chunks
// instead of holding it whole. It starts at the source's current position.
int StreamBlock(Stream* source, ArchiveEntry* entry, BlockSink* sink) {
  if (source == nullptr || entry == nullptr || sink == nullptr) return kFail;
  uint8_t frame[8];
  if (source->Read(frame, 8) != 8) return kFail;
  const uint32_t length = GetLE32(frame + 4);
  const bool stored = std::memcmp(frame, kTagStored, 4) == 0;
  if (!stored && std::memcmp(frame, kTagPacked, 4) != 0) return kFail;
  const int entrySize = entry->GetSize();
  int size = 0;
  int position = 0;
  if (entrySize < 8 || source->GetSize(&size) != kOk || source->GetPosition(&position) != kOk) return kFail;
  const uint64_t payload = static_cast<uint64_t>(entrySize) - 8;
  // The payload must fit in what the source still holds after its position.
  if (payload > static_cast<uint64_t>(size > position ? size - position : 0)) return kFail;
  // Zero-length content calls Begin(0) without reading any payload.
  if (length == 0) return sink->Begin(0) ? kOk : kFail;
  if (stored ? length != payload : (payload == 0 || length > payload * kMaxInflateRatio)) return kFail;
  if (!sink->Begin(length)) return kFail;

  constexpr int kChunk = 1 << 16;
  HeapBytes in = AllocBytes(kChunk);
  if (!in) return kFail;
  uint64_t left = payload;
  if (stored) {
    while (left > 0) {
      const int want = static_cast<int>(left < kChunk ? left : kChunk);
      if (source->Read(in.get(), want) != want || !sink->Write(in.get(), static_cast<size_t>(want))) return kFail;
      left -= static_cast<uint64_t>(want);
    }
    return kOk;
  }
  HeapBytes out = AllocBytes(kChunk);
  if (!out) return kFail;
  z_stream z{};
  // The lock is held for the whole inflate loop, including every sink write.
  std::lock_guard<platform::CriticalSection> lock(CompressionLock());
  if (inflateInit(&z) != Z_OK) return kFail;
  uint64_t produced = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    if (z.avail_in == 0) {
      if (left == 0) break;  // the data ended before the stream did
      const int want = static_cast<int>(left < kChunk ? left : kChunk);
      // A short read leaves the loop before the stream end, so the result is a failure.
      if (source->Read(in.get(), want) != want) break;
      left -= static_cast<uint64_t>(want);
      z.next_in = in.get();
      z.avail_in = static_cast<uInt>(want);
    }
    z.next_out = out.get();
    z.avail_out = kChunk;
    status = inflate(&z, Z_NO_FLUSH);
    // The byte count produced by this inflate step is what the output window shrank by.
    const size_t got = kChunk - z.avail_out;
    produced += got;
    // Never more than the stated length reaches the sink.
    if (produced > length || (got > 0 && !sink->Write(out.get(), got))) status = Z_DATA_ERROR;
    // A buffer error with input used up but payload still left only means inflate needs more
    // input, so the loop continues.
    if (status == Z_BUF_ERROR && z.avail_in == 0 && left > 0) status = Z_OK;
  }
  inflateEnd(&z);
  // Success requires zlib to report the stream end with exactly the stated length produced.
  return status == Z_STREAM_END && produced == length ? kOk : kFail;
}

Element* NewCompressDeviceImp() { return new (std::nothrow) CompressDeviceImp(); }
Element* NewCompressStreamImp() { return new (std::nothrow) CompressStreamImp(); }

}  // namespace KLV2
