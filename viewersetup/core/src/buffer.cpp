// Buffer: a plain resizable byte block with a serial form.
#include <cstring>
#include <new>

#include "internal.h"
#include "klv2/streams.h"

namespace KLV2 {
namespace {

// Resizable byte block that also serialises itself as a 32-bit length followed by its bytes.
class BufferImp final : public ElementImp<Buffer, kTypeBuffer>, public Crunch, public IO {
 public:
  Facet* GetFacet(int facetId) override {
    if (facetId == kFacetCrunch) return static_cast<Crunch*>(this);
    if (facetId == kFacetIO) return static_cast<IO*>(this);
    return nullptr;
  }

  void* GetData() override { return data_.get(); }

  int Set(const void* data, int count) override {
    if (count < 0) return kFail;
    // Null data with a positive count fails. Null or zero-length input empties the buffer and
    // frees the block.
    if (data == nullptr) {
      if (count > 0) return kFail;
      data_.reset();
      size_ = 0;
      return kOk;
    }
    if (count == 0) {
      data_.reset();
      size_ = 0;
      return kOk;
    }
    // Allocation failure returns kNoElement and keeps the old contents, since data_ is replaced
    // only after the copy.
    HeapBytes block = AllocBytes(static_cast<size_t>(count));
    if (!block) return kNoElement;
    std::memcpy(block.get(), data, static_cast<size_t>(count));
    data_ = std::move(block);
    size_ = count;
    return kOk;
  }

  int Append(const void* data, int count) override {
    if (count < 0) return kFail;
    if (data == nullptr) return count > 0 ? kFail : kOk;
    if (count == 0) return kOk;
    // The sum is computed in long long so it cannot wrap. For example, a size of 2147483000 plus
    // 1000 is refused.
    if (static_cast<long long>(size_) + count > INT32_MAX) return kNoElement;
    int old = size_;
    // Resize allocates a new block and copies the old bytes, so each Append copies the whole
    // buffer.
    int result = Resize(old + count);
    if (result != kOk) return result;
    std::memcpy(data_.get() + old, data, static_cast<size_t>(count));
    return kOk;
  }

  int GetSize() override { return size_; }

  int Resize(int size) override {
    if (size < 0) return kFail;
    if (size == size_) return kOk;
    if (size == 0) {
      data_.reset();
      size_ = 0;
      return kOk;
    }
    HeapBytes block = AllocBytes(static_cast<size_t>(size));
    if (!block) return kNoElement;
    // Only the overlap is kept and any growth is zero-filled. For example, growing 3 bytes to 5
    // keeps the 3 and adds 2 zeros.
    int keep = size < size_ ? size : size_;
    if (keep > 0) std::memcpy(block.get(), data_.get(), static_cast<size_t>(keep));
    if (size > keep) std::memset(block.get() + keep, 0, static_cast<size_t>(size - keep));
    // The old block is released only after the new one is filled, so a failed allocation changes
    // nothing.
    data_ = std::move(block);
    size_ = size;
    return kOk;
  }

  // Crunch.
  int GetFormat(int kind) override { return kind == 2 ? 0 : 7; }
  int Reserved(int, int) override { return 0; }
  int GetIndex() override { return crunchIndex_; }
  void SetIndex(int index) override { crunchIndex_ = index; }
  // The result is 0 only for equal sizes and equal bytes. Anything else, including either buffer
  // being empty, gives 1.
  int CompareTo(Element* other) override {
    if (other == nullptr || other->GetType() != kTypeBuffer) return 1;
    auto* buffer = static_cast<Buffer*>(other);
    if (!data_ || buffer->GetData() == nullptr || buffer->GetSize() != size_) return 1;
    return std::memcmp(data_.get(), buffer->GetData(), static_cast<size_t>(size_)) == 0 ? 0 : 1;
  }

  // IO.
  int ReadFrom(Stream* stream, int) override {
    if (stream == nullptr) return kFail;
    int raw = 0;
    // Read32 returns the byte count read, so anything other than 4 means the length prefix was not
    // read.
    if (stream->Read32(&raw) != 4) return kFail;
    uint32_t size = static_cast<uint32_t>(raw);
    // A negative prefix becomes a large unsigned value here and is refused. For example, -1
    // becomes 0xFFFFFFFF.
    if (size > static_cast<uint32_t>(INT32_MAX)) return kFail;
    // Never allocate more than the stream can still deliver.
    int total = 0;
    int position = 0;
    // When the stream cannot report its size or position, this bound is skipped.
    if (stream->GetSize(&total) == kOk && stream->GetPosition(&position) == kOk &&
        size > static_cast<uint32_t>(total > position ? total - position : 0)) {
      return kFail;
    }
    // Resize zero-fills, so after a short read the buffer keeps the new size with partly zero
    // content.
    if (Resize(static_cast<int>(size)) != kOk) return kFail;
    if (size > 0 && stream->Read(data_.get(), static_cast<int>(size)) != static_cast<int>(size)) {
      return kFail;
    }
    return kOk;
  }

  int WriteTo(Stream* stream, int) override {
    if (stream == nullptr) return kFail;
    if (stream->Write32(size_) != 4) return kFail;
    if (size_ > 0 && stream->Write(data_.get(), size_) != size_) return kFail;
    // The stream's error flag is returned as the result, so success depends on that flag being
    // clear.
    return stream->HasError();
  }

 private:
  HeapBytes data_;
  int size_ = 0;
  // The value stays at -1 until SetIndex assigns an index.
  int crunchIndex_ = -1;
};

}  // namespace

Element* NewBufferImp() { return new (std::nothrow) BufferImp(); }

}  // namespace KLV2
