// libFuzzer target: the PE version resource reader on arbitrary bytes, both
// as a whole PE file and as a version resource on its own. Every value a
// query returns is read in full, so the sanitizers see any reach outside the
// block.
#include <cstdio>
#include <cstring>
#include <vector>

#include "pe_version.h"

namespace {

volatile uint8_t g_sink;

void Touch(const void* value, uint32_t length) {
  const auto* p = static_cast<const uint8_t*>(value);
  uint8_t x = 0;
  for (uint32_t i = 0; i < length; ++i) x ^= p[i];
  g_sink = x;
}

bool Query(const std::vector<uint8_t>& block, const char* sub, const void** value, uint32_t* length) {
  if (!platform::pe::QueryValue(block.data(), sub, value, length)) return false;
  Touch(*value, *length);
  return true;
}

void Exercise(const uint8_t* resource, uint32_t size) {
  std::vector<uint8_t> block(platform::pe::BlockSize(size));
  platform::pe::BuildBlock(resource, size, block.data());
  const void* value = nullptr;
  uint32_t length = 0;
  Query(block, "\\", &value, &length);
  Query(block, "\\StringFileInfo", &value, &length);
  if (Query(block, "\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
    uint32_t translation;
    std::memcpy(&translation, value, 4);
    char sub[64];
    std::snprintf(sub, sizeof sub, "\\StringFileInfo\\%04x%04x\\FileVersion", translation & 0xFFFF, translation >> 16);
    if (Query(block, sub, &value, &length)) g_sink = static_cast<uint8_t>(std::strlen(static_cast<const char*>(value)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::pe::MemorySource source(data, size);
  uint64_t offset = 0;
  uint32_t length = 0;
  if (platform::pe::FindVersionResource(source, &offset, &length) == 0) Exercise(data + offset, length);
  if (size >= 6) Exercise(data, static_cast<uint32_t>(size < platform::pe::kMaxResourceSize ? size : platform::pe::kMaxResourceSize));
  return 0;
}
