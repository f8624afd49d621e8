// Compressed blocks: zlib one-call packing (level 9) and the block frame
//   tag "PAC\0" (packed) or "RAW\0" (stored), u32 unpacked length, payload.
#pragma once

#include "klv2/element.h"
#include "klv2/facets.h"

namespace KLV2 {

class ArchiveEntry;

class CompressDevice : public Element {
 public:
  // zlib's results: 0 success, -5 out too small (or input cut short),
  // -3 damaged data, -4 out of memory. *outSize: capacity in, size out.
  virtual int Compress(void* out, unsigned* outSize, const void* in, unsigned inSize) = 0;
  virtual int Uncompress(void* out, unsigned* outSize, const void* in, unsigned inSize) = 0;
};

// A Stream over memory that, opened for reading, loads one block from its
// source (at the source's position, sized by its entry) and, closed after
// writing, appends its content as one block to its target.
class CompressStream : public Element {
 public:
  virtual Stream* GetSource() = 0;
  virtual void SetSource(Stream* source) = 0;
  virtual Stream* GetTarget() = 0;
  virtual void SetTarget(Stream* target) = 0;
  virtual ArchiveEntry* GetEntry() = 0;
  virtual void SetEntry(ArchiveEntry* entry) = 0;
  virtual int GetRawMode() = 0;
  virtual void SetRawMode(int rawMode) = 0;
};

// The largest unpacked length a zlib stream of the given packed size can
// reach (deflate's best case, 1032:1).
constexpr unsigned long long kMaxInflateRatio = 1032;

}  // namespace KLV2
