// Streams over files and memory, and the plain byte block Buffer. Transfers
// go through the Stream facet (GetFacet(kFacetStream)).
#pragma once

#include "klv2/element.h"
#include "klv2/facets.h"

namespace KLV2 {

// A file on disk. Closing after a write cuts the file at the position;
// reading alone never changes it.
class BinaryStream : public Element {
 public:
  virtual const char* GetPath() = 0;
  virtual int SetPath(const char* path) = 0;
};

// A growable memory buffer; always open.
class MemoryStream : public Element {
 public:
  virtual void SetData(const void* data, int count) = 0;
};

// Serial form (IO facet): u32 size, then the bytes.
class Buffer : public Element {
 public:
  virtual void* GetData() = 0;
  virtual int Set(const void* data, int count) = 0;
  virtual int Append(const void* data, int count) = 0;
  virtual int GetSize() = 0;
  virtual int Resize(int size) = 0;
};

}  // namespace KLV2
