// The bytes of generated test resources: byte i of (size, seed) content. The
// fault server sends them and the suites compare against them.
#pragma once

#include <cstdint>

namespace kovtest {

inline uint8_t PatternByte(uint64_t index, uint32_t seed = 0) {
  uint64_t x = index * 0x9E3779B97F4A7C15ull + seed * 0xBF58476D1CE4E5B9ull + 0x94D049BB133111EBull;
  x ^= x >> 31;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 29;
  return static_cast<uint8_t>(x);
}

}  // namespace kovtest
