// The portable reader behind version.h on Linux: finds the version resource
// (VS_VERSIONINFO) of a PE file (PE32 and PE32+) and answers VerQueryValueA
// questions on the block built from it.
//
// Everything is bounds-checked: a malformed or hostile file gives "no version
// resource", never a read outside the data or an allocation the file cannot
// justify. Split from the file access so that it can be exercised on memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::pe {

// Where the reader takes the file's bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Exactly size bytes at offset; false when they are not all there.
  virtual bool ReadAt(uint64_t offset, void* buffer, uint32_t size) = 0;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* buffer, uint32_t size) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// The largest version resource worth reading: its root length is 16 bits.
constexpr uint32_t kMaxResourceSize = 0xFFFF;

// Finds the version resource (type RT_VERSION, name 1, first language). On
// success returns 0 with the resource's file offset and size (the size at most
// kMaxResourceSize); otherwise the Windows error number: 1812 for a file that
// is not a well-formed PE file, 1813 when it has no version resource type,
// 1814 without name 1, 1815 without a language.
uint32_t FindVersionResource(ByteSource& source, uint64_t* offset, uint32_t* size);

// The size of the block GetFileVersionInfo fills for a resource of that size:
// the resource, the "FE2X" mark and room for the 8-bit copies of its texts.
uint32_t BlockSize(uint32_t resourceSize);

// Fills block (BlockSize(size) bytes) from the resource's bytes.
void BuildBlock(const uint8_t* resource, uint32_t size, uint8_t* block);

// VerQueryValueA on a block filled by BuildBlock.
bool QueryValue(const void* block, std::string_view subBlock, const void** value, uint32_t* length);

}  // namespace platform::pe
