// MemoryStream: a growable buffer that is open at all times.
#include <new>

#include "internal.h"
#include "klv2/streams.h"
#include "memblock.h"

namespace KLV2 {
namespace {

// Serves as both the element and its own Stream facet. Every read, write and seek works on the one
// MemoryBlock, while Open, Close and the status calls do nothing and report success.
class MemoryStreamImp final : public ElementImp<MemoryStream, kTypeMemoryStream>, public Stream {
 public:
  Facet* GetFacet(int facetId) override {
    return facetId == kFacetStream ? static_cast<Stream*>(this) : nullptr;
  }

  // The position is saved before Reset and put back after the Write, so replacing the data leaves
  // the read/write position where the caller had it. A null pointer or a count of zero or less
  // leaves the block empty.
  void SetData(const void* data, int count) override {
    int keep = block_.position;
    block_.Reset();
    if (data != nullptr && count > 0) block_.Write(data, count);
    block_.position = keep;
  }

  int Open() override { return kOk; }
  int GetStatus() override { return kOk; }
  int Close() override { return kOk; }
  int HasError() override { return 0; }
  int GetSize(int* size) override {
    if (size) *size = block_.length;
    return kOk;
  }
  int GetPosition(int* position) override {
    block_.ClearEndBelowLength();
    if (position) *position = block_.position;
    return kOk;
  }
  // Any position is stored as given, with no check against the length.
  int Seek(int position) override {
    block_.position = position;
    block_.ClearEndBelowLength();
    return kOk;
  }
  int GetMode() override { return mode_; }
  int SetOption(int option) override {
    option_ = option;
    return kOk;
  }
  int SetMode(int mode) override {
    mode_ = mode;
    return kOk;
  }
  int GetAccessHint() override { return hint_; }
  int SetAccessHint(int hint) override {
    hint_ = hint;
    return kOk;
  }
  int GetOption() override { return option_; }

  // Multi-byte values go to the little-endian helpers together with this stream, so they use the
  // same block as Write and Read.
  int Write16(short value) override { return WriteLE16(this, value); }
  int Write32(int value) override { return WriteLE32(this, value); }
  int WriteFloat(float value) override { return WriteLEFloat(this, value); }
  int WriteDouble(double value) override { return WriteLEDouble(this, value); }
  int Write(const void* data, int count) override { return block_.Write(data, count); }
  int Read16(short* value) override { return ReadLE16(this, value); }
  int Read32(int* value) override { return ReadLE32(this, value); }
  int ReadFloat(float* value) override { return ReadLEFloat(this, value); }
  int ReadDouble(double* value) override { return ReadLEDouble(this, value); }
  int Read(void* data, int count) override { return block_.Read(data, count); }

 private:
  MemoryBlock block_;
  // mode_, hint_ and option_ are only stored and returned; nothing in this stream acts on them.
  int mode_ = 0;
  int hint_ = 0;
  int option_ = 0;
};

}  // namespace

// Uses nothrow new, so a failed allocation yields nullptr instead of an exception.
Element* NewMemoryStreamImp() { return new (std::nothrow) MemoryStreamImp(); }

}  // namespace KLV2
