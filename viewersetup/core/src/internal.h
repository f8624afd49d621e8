// Shared pieces of the library's implementation.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "klv2/core.h"
#include "klv2/element.h"
#include "klv2/strings.h"

namespace KLV2 {

// Allocation of the implementation classes: null when memory runs out.
Element* NewStringImp();
Element* NewStringUtilImp();
Element* NewElementContainerImp();
Element* NewStaticSizeElementIteratorImp();
Element* NewDynamicSizeElementIteratorImp();
Element* NewStaticElementArrayImp();
Element* NewListImp();
Element* NewListEntryImp();
Element* NewFilePathImp();
Element* NewFileFuncImp();
Element* NewFileSystemIteratorImp();
Element* NewBinaryStreamImp();
Element* NewArchiveImp();
Element* NewArchiveEntryImp();
Element* NewCompressDeviceImp();
Element* NewCompressStreamImp();
Element* NewMemoryStreamImp();
Element* NewBufferImp();
Element* NewMemoryProfileImp();
Element* NewSystemTimeImp();
Element* NewSystemConfImp();
// The system application object of a core (made by StartCore only).
Element* NewSystemAppImp(InstanceHandle instance, const char* commandLine, int showCommand);

// A block from AllocMemory, freed with FreeMemory.
struct FreeDeleter {
  void operator()(void* block) const { FreeMemory(block); }
};
using HeapBytes = std::unique_ptr<uint8_t[], FreeDeleter>;
using HeapText = std::unique_ptr<char[], FreeDeleter>;

inline HeapBytes AllocBytes(size_t size) {
  return HeapBytes(static_cast<uint8_t*>(AllocMemory(size == 0 ? 1 : size)));
}

// A heap copy of a text (null for null or when memory runs out).
inline HeapText CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  HeapText copy(static_cast<char*>(AllocMemory(length + 1)));
  if (copy) std::memcpy(copy.get(), text, length + 1);
  return copy;
}

// Little-endian encoding, independent of the host's byte order.
inline void PutLE16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}
inline void PutLE32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void PutLE64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint16_t GetLE16(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] | (in[1] << 8));
}
inline uint32_t GetLE32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}
inline uint64_t GetLE64(const uint8_t* in) {
  return static_cast<uint64_t>(GetLE32(in)) | (static_cast<uint64_t>(GetLE32(in + 4)) << 32);
}

// Clears the core's singleton slot when it holds this very element.
inline void ClearSingletonIfSelf(int typeId, Element* self) {
  if (Core* core = CurrentCore()) {
    if (core->GetSingleton(typeId) == self) core->SetSingleton(typeId, nullptr);
  }
}

// Keeps a copy of the text in the holder's String, made (and kept with one
// reference) when needed; null drops it. 0, or 1 when it cannot be kept.
inline int SetHeldText(Held<String>* holder, const char* text) {
  if (text == nullptr) {
    holder->reset();
    return kOk;
  }
  if (!*holder) {
    *holder = MakeHeld<String>(kTypeString);
    if (!*holder) return kFail;
    (*holder)->AddRef();
  }
  return (*holder)->Set(text) == kOk ? kOk : kFail;
}

// ASCII case mapping.
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Either separator of a Windows path.
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Compares two texts ignoring ASCII case: 0 when equal (as CompareNoCase).
int CompareNoCaseText(const char* a, const char* b);

class Stream;
class ArchiveEntry;

// Reads the block of an archive entry at the source's position and hands its
// content to `write` as it is unpacked, a chunk at a time, so that memory
// stays bounded whatever the block states. `begin` learns the content's
// stated length first and may refuse it (for example when it cannot fit).
// kOk only for a block whose tag is known and whose content comes out whole
// at exactly the length it states and fills its entry exactly.
struct BlockSink {
  virtual ~BlockSink() = default;
  virtual bool Begin(uint32_t length) = 0;
  virtual bool Write(const uint8_t* data, size_t size) = 0;
};
int StreamBlock(Stream* source, ArchiveEntry* entry, BlockSink* sink);

}  // namespace KLV2
