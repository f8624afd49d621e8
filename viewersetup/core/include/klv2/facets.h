// The facets: Crunch (comparison and numbering), Iterator, Stream and IO.
//
// Every multi-byte number that passes through a Stream is little-endian:
// 16-bit integers 2 bytes, 32-bit integers 4, floats 4, doubles 8.
#pragma once

#include "klv2/element.h"

namespace KLV2 {

// Comparison and numbering facet of an element. It is reached through GetFacet with kFacetCrunch
// and has no reference count of its own.
class Crunch : public Facet {
 public:
  // FacetOf<F> passes this id to GetFacet. Every facet class here names its id the same way.
  static constexpr int kFacetId = kFacetCrunch;
  virtual int GetFormat(int kind) = 0;            // 0 for kind 2, 7 otherwise
  virtual int Reserved(int first, int second) = 0;  // 0
  virtual int GetIndex() = 0;
  virtual void SetIndex(int index) = 0;
  virtual int CompareTo(Element* other) = 0;
};

// Walking over a container's contents. Callers in this library loop as First(), then Current() and
// Next() until IsEnd().
class Iterator : public Facet {
 public:
  static constexpr int kFacetId = kFacetIterator;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool IsEnd() = 0;
  virtual void Last() = 0;
  virtual void Previous() = 0;
  virtual bool IsBeforeFirst() = 0;
  virtual Element* Current() = 0;
  // Append and the other changing calls give a result code, so callers compare them with kOk.
  virtual int Append(Element* element) = 0;
  virtual int Insert(Element* element) = 0;
  virtual int RemoveCurrent() = 0;
  virtual int RemoveAll() = 0;
  virtual int GetCount() = 0;
  virtual int GetIndex() = 0;
  virtual int MoveTo(int index) = 0;
  virtual int GetAll(Element*** values, int* count) = 0;
  virtual int SetAll(Element** values, int count) = 0;
  virtual Element* GetElement() = 0;
};

// Stream modes and access hints.
enum StreamMode : int { kModeReadWrite = 0, kModeRead = 1, kModeWrite = 2 };
// kHintMemoryOnly keeps a stream in memory: the archive builds its table in a CompressStream
// opened with it.
enum AccessHint : int { kHintRandom = 0, kHintSequential = 2, kHintMemoryOnly = 3 };

// Open, Close, Seek, GetSize and GetPosition give result codes and fill their out-parameters. The
// Read and Write calls instead give the number of bytes moved (2, 4, 4 or 8 for the typed ones),
// and callers compare with that count.
class Stream : public Facet {
 public:
  static constexpr int kFacetId = kFacetStream;
  virtual int Open() = 0;
  virtual int GetStatus() = 0;
  virtual int Close() = 0;
  virtual int HasError() = 0;
  virtual int GetSize(int* size) = 0;
  virtual int GetPosition(int* position) = 0;
  virtual int Seek(int position) = 0;
  virtual int GetMode() = 0;
  virtual int SetOption(int option) = 0;
  virtual int SetMode(int mode) = 0;
  virtual int GetAccessHint() = 0;
  virtual int SetAccessHint(int hint) = 0;
  virtual int GetOption() = 0;
  virtual int Write16(short value) = 0;
  virtual int Write32(int value) = 0;
  virtual int WriteFloat(float value) = 0;
  virtual int WriteDouble(double value) = 0;
  virtual int Write(const void* data, int count) = 0;
  virtual int Read16(short* value) = 0;
  virtual int Read32(int* value) = 0;
  virtual int ReadFloat(float* value) = 0;
  virtual int ReadDouble(double* value) = 0;
  // Callers treat any count other than the one asked for as failure.
  virtual int Read(void* data, int count) = 0;
};

// An element's serial form on a stream. Both calls give kOk on success, and callers check for
// that.
class IO : public Facet {
 public:
  static constexpr int kFacetId = kFacetIO;
  // The second argument is passed as 0 and read by no implementation.
  virtual int ReadFrom(Stream* stream, int ignored) = 0;
  virtual int WriteTo(Stream* stream, int ignored) = 0;
};

}  // namespace KLV2
