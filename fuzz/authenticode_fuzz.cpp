// libFuzzer target: the Authenticode parsing on arbitrary bytes, as a whole
// PE file (headers, hash ranges, certificate table) and as the signed
// content on its own. Every range it hands out is read in full, so the
// sanitizers see any reach outside the input.
#include <cstdlib>

#include "authenticode.h"

namespace ac = platform::authenticode;

namespace {

volatile uint8_t g_sink;

void Touch(const uint8_t* data, size_t size, const ac::Range& range) {
  if (range.offset > size || range.size > size - range.offset) std::abort();
  uint8_t x = 0;
  for (uint64_t i = 0; i < range.size; ++i) x ^= data[range.offset + i];
  g_sink = x;
}

void Content(const uint8_t* data, size_t size) {
  ac::IndirectData indirect;
  if (ac::ParseIndirectData(data, size, &indirect) != ac::kOk) return;
  Touch(data, size, indirect.digest);
  Touch(data, size, indirect.content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ac::PeImage image;
  const uint32_t parsed = ac::ParsePe(data, size, &image);
  if (parsed == ac::kOk || parsed == ac::kNoSignature) {
    uint64_t total = 0;
    for (const ac::Range& range : ac::HashRanges(image)) {
      Touch(data, size, range);
      total += range.size;
    }
    if (total > size) std::abort();
  }
  ac::Range der;
  if (parsed == ac::kOk && ac::FindSignedData(data, size, image, &der) == ac::kOk) {
    Touch(data, size, der);
    Content(data + der.offset, static_cast<size_t>(der.size));
  }
  Content(data, size);
  return 0;
}
