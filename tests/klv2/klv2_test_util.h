// Helpers of the KLV2 tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "klv2/klv2.h"

namespace klv2test {

// The calling thread's core for the length of a test (the library alone: the
// system services have their own suite).
class CoreScope {
 public:
  CoreScope() : core_(KLV2::StartLibraryCore()) {}
  ~CoreScope() { KLV2::StopCore(core_); }
  KLV2::Core* core() const { return core_; }

 private:
  KLV2::Core* core_;
};

class Klv2Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(scope_.core(), nullptr); }
  KLV2::Core* core() const { return scope_.core(); }

 private:
  CoreScope scope_;
};

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The whole content of a stream, read from position 0.
inline std::vector<uint8_t> ReadAll(KLV2::Stream* stream) {
  int size = 0;
  stream->GetSize(&size);
  stream->Seek(0);
  std::vector<uint8_t> out(static_cast<size_t>(size));
  int got = size > 0 ? stream->Read(out.data(), size) : 0;
  out.resize(static_cast<size_t>(got < 0 ? 0 : got));
  return out;
}

inline void PutLE32(std::vector<uint8_t>* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void PutLE16(std::vector<uint8_t>* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}
inline void Append(std::vector<uint8_t>* out, const std::vector<uint8_t>& more) {
  out->insert(out->end(), more.begin(), more.end());
}

// A block frame: tag ("PAC"/"RAW"), u32 length, payload.
inline std::vector<uint8_t> Frame(const char* tag, uint32_t length, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(tag[0]), static_cast<uint8_t>(tag[1]),
                              static_cast<uint8_t>(tag[2]), 0};
  PutLE32(&out, length);
  Append(&out, payload);
  return out;
}

// An archive laid out by hand: header, table, the blocks back to back.
struct HandEntry {
  std::string name;
  std::vector<uint8_t> block;
};
inline std::vector<uint8_t> HandArchive(const std::vector<HandEntry>& entries, bool withVersion = true) {
  uint32_t tableLength = 12;
  for (const HandEntry& e : entries) tableLength += 2 + static_cast<uint32_t>(e.name.size()) + 1 + 8;
  std::vector<uint8_t> out = {'K', 'L', 'V', static_cast<uint8_t>(withVersion ? 1 : 0)};
  if (withVersion) Append(&out, {1, 2, 3, 4});
  uint32_t offset = static_cast<uint32_t>(out.size()) + tableLength;
  Append(&out, {'R', 'A', 'W', 0});
  PutLE32(&out, tableLength);
  PutLE32(&out, static_cast<uint32_t>(entries.size()));
  for (const HandEntry& e : entries) {
    PutLE16(&out, static_cast<uint16_t>(e.name.size() + 1));
    Append(&out, Bytes(e.name));
    out.push_back(0);
    PutLE32(&out, offset);
    PutLE32(&out, static_cast<uint32_t>(e.block.size()));
    offset += static_cast<uint32_t>(e.block.size());
  }
  for (const HandEntry& e : entries) Append(&out, e.block);
  return out;
}

}  // namespace klv2test
