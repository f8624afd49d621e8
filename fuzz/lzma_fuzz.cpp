// LZMA data as a server may send it (a 13-byte header, then the stream):
// the buffer exports never write past the size that the header states and
// never report more bytes than that.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "LzmaDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const char* packed = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(size);
  const int stated = lzmaGetDeCodeBuffSize(packed, length);
  // A size query that fails must make the decode fail too.
  if (stated < 0) {
    if (lzmaDeCodeFrmBuffToBuff(packed, length, nullptr) >= 0) __builtin_trap();
    return 0;
  }
  if (stated > (16 << 20)) return 0;
  // Counting only.
  const int counted = lzmaDeCodeFrmBuffToBuff(packed, length, nullptr);
  if (counted > stated) __builtin_trap();
  // Into a buffer of exactly the stated size: ASan sees any overrun.
  std::vector<char> out(static_cast<size_t>(stated));
  const int written = lzmaDeCodeFrmBuffToBuff(packed, length, out.data());
  if (written > stated || written != counted) __builtin_trap();
  return 0;
}
