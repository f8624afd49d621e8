// The growable memory content behind MemoryStream and CompressStream.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#include "internal.h"

namespace KLV2 {

// buffer holds capacity bytes, of which the first length are content; position may lie past
// length, and a write there zero-fills the gap.
struct MemoryBlock {
  HeapBytes buffer;
  size_t capacity = 0;
  int length = 0;
  int position = 0;
  int endFlag = 0;  // 1: a read reached the end; 2: the first buffer could not be made

  // Smallest power of two not below size: 5000 gives 8192, 0 gives 1.
  static size_t PowerOfTwoAtLeast(uint64_t size) {
    size_t power = 1;
    while (power < size) power <<= 1;
    return power;
  }

  void Reset() {
    buffer.reset();
    capacity = 0;
    length = 0;
    position = 0;
    endFlag = 0;
  }

  // Takes over a block of `size` content bytes.
  void Adopt(HeapBytes block, size_t blockCapacity, int size) {
    buffer = std::move(block);
    capacity = blockCapacity;
    length = size;
    position = 0;
    endFlag = 0;
  }

  int Write(const void* data, int count) {
    // Any end flag refuses writes, including 1 left by a read that reached the end.
    if (endFlag != 0 || count <= 0 || position < 0 || data == nullptr) return 0;
    uint64_t need = static_cast<uint64_t>(position) + static_cast<uint64_t>(count);
    // Refused past INT_MAX so position and length stay within int.
    if (need > static_cast<uint64_t>(INT_MAX)) return 0;
    if (!buffer) {
      // The first buffer is 4096 bytes or the next power of two at or above the need; failing to
      // make it sets flag 2, which blocks every later write until Reset or Adopt.
      size_t first = need > 4096 ? PowerOfTwoAtLeast(need) : 4096;
      HeapBytes block(static_cast<uint8_t*>(AllocMemory(first)));
      if (!block) {
        endFlag = 2;
        return 0;
      }
      buffer = std::move(block);
      capacity = first;
    } else if (need > capacity) {
      size_t grown = capacity * 2;
      // Doubling unless that is still short: capacity 4096 with need 9000 gives 16384. A failed
      // grow returns 0 and keeps the old buffer.
      if (grown < need) grown = PowerOfTwoAtLeast(need);
      HeapBytes block(static_cast<uint8_t*>(AllocMemory(grown)));
      if (!block) return 0;
      if (length > 0) std::memcpy(block.get(), buffer.get(), static_cast<size_t>(length));
      buffer = std::move(block);
      capacity = grown;
    }
    // A position past the end zero-fills the gap: length 10 at position 16 clears bytes 10 to 15.
    if (position > length) {
      std::memset(buffer.get() + length, 0, static_cast<size_t>(position - length));
    }
    std::memcpy(buffer.get() + position, data, static_cast<size_t>(count));
    position += count;
    if (position > length) length = position;
    return count;
  }

  int Read(void* data, int count) {
    if (count <= 0 || position < 0 || position >= length || data == nullptr) return 0;
    int available = length - position;
    // Taking the last bytes sets flag 1 even when exactly enough was asked: length 10, position 6,
    // count 4 returns 4 and sets it. Reading at or past the end returns 0 and leaves the flag.
    if (count >= available) {
      endFlag = 1;
      count = available;
    }
    std::memcpy(data, buffer.get() + position, static_cast<size_t>(count));
    position += count;
    return count;
  }

  // Clears flag 1 once the position is back below the end; flag 2 is never cleared here.
  void ClearEndBelowLength() {
    if (position < length && endFlag == 1) endFlag = 0;
  }
};

// Typed transfers on top of a stream's Write and Read (little-endian).
template <class S>
int WriteLE16(S* s, short value) {
  uint8_t bytes[2];
  PutLE16(bytes, static_cast<uint16_t>(value));
  return s->Write(bytes, 2);
}
template <class S>
int WriteLE32(S* s, int value) {
  uint8_t bytes[4];
  PutLE32(bytes, static_cast<uint32_t>(value));
  return s->Write(bytes, 4);
}
template <class S>
int WriteLEFloat(S* s, float value) {
  uint32_t bits;
  // A bit copy: the float's bytes go out unchanged, in little-endian order.
  std::memcpy(&bits, &value, 4);
  uint8_t bytes[4];
  PutLE32(bytes, bits);
  return s->Write(bytes, 4);
}
template <class S>
int WriteLEDouble(S* s, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  uint8_t bytes[8];
  PutLE64(bytes, bits);
  return s->Write(bytes, 8);
}
// A short read returns the count it got and leaves *value as it was; value may be null to skip the
// bytes.
template <class S>
int ReadLE16(S* s, short* value) {
  uint8_t bytes[2];
  int got = s->Read(bytes, 2);
  if (got == 2 && value) *value = static_cast<short>(GetLE16(bytes));
  return got;
}
template <class S>
int ReadLE32(S* s, int* value) {
  uint8_t bytes[4];
  int got = s->Read(bytes, 4);
  if (got == 4 && value) *value = static_cast<int>(GetLE32(bytes));
  return got;
}
template <class S>
int ReadLEFloat(S* s, float* value) {
  uint8_t bytes[4];
  int got = s->Read(bytes, 4);
  if (got == 4 && value) {
    uint32_t bits = GetLE32(bytes);
    std::memcpy(value, &bits, 4);
  }
  return got;
}
template <class S>
int ReadLEDouble(S* s, double* value) {
  uint8_t bytes[8];
  int got = s->Read(bytes, 8);
  if (got == 8 && value) {
    uint64_t bits = GetLE64(bytes);
    std::memcpy(value, &bits, 8);
  }
  return got;
}

}  // namespace KLV2
