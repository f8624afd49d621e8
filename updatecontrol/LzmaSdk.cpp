// The SDK's decoder state and calls; this is the only file that sees the
// SDK's own types.
#include "LzmaSdk.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include "LzmaDec.h"
}

namespace lzmasdk {
namespace {

void* Alloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void Free(void*, void* address) { std::free(address); }
ISzAlloc g_alloc = {Alloc, Free};

}  // namespace

struct Decoder::State {
  CLzmaDec dec;
  State() { LzmaDec_Construct(&dec); }
  ~State() { LzmaDec_Free(&dec, &g_alloc); }
};

Decoder::Decoder() = default;
Decoder::~Decoder() = default;

bool Decoder::Init(const uint8_t props[5], uint64_t size) {
  if (props[0] >= 9 * 5 * 5) return false;
  state_ = std::make_unique<State>();
  size_ = size;
  produced_ = 0;
  // A window never larger than the output nor than kMaxWindow. The decoder
  // then also refuses references beyond it, so a stream that needs more
  // fails instead of decoding wrong bytes.
  uint32_t dictionary = static_cast<uint32_t>(props[1]) | static_cast<uint32_t>(props[2]) << 8 |
                        static_cast<uint32_t>(props[3]) << 16 | static_cast<uint32_t>(props[4]) << 24;
  dictionary = static_cast<uint32_t>(std::min<uint64_t>({dictionary, std::max<uint64_t>(size, 1), kMaxWindow}));
  const uint8_t adjusted[LZMA_PROPS_SIZE] = {props[0], static_cast<uint8_t>(dictionary),
                                             static_cast<uint8_t>(dictionary >> 8),
                                             static_cast<uint8_t>(dictionary >> 16),
                                             static_cast<uint8_t>(dictionary >> 24)};
  if (LzmaDec_Allocate(&state_->dec, adjusted, LZMA_PROPS_SIZE, &g_alloc) != SZ_OK) return false;
  LzmaDec_Init(&state_->dec);
  return true;
}

Decoder::Result Decoder::Decode(const uint8_t* input, size_t length, size_t* used, const Sink& sink) {
  *used = 0;
  if (!state_) return Result::kError;
  CLzmaDec& dec = state_->dec;
  for (;;) {
    if (produced_ == size_) return Result::kDone;
    // This round may fill the window to its end, and no further than the
    // stated size.
    if (dec.dicPos == dec.dicBufSize) dec.dicPos = 0;
    const SizeT start = dec.dicPos;
    const uint64_t left = size_ - produced_;
    const SizeT limit = static_cast<SizeT>(std::min<uint64_t>(dec.dicBufSize, start + left));
    const ELzmaFinishMode finish = limit - start == left ? LZMA_FINISH_END : LZMA_FINISH_ANY;
    SizeT inLength = static_cast<SizeT>(length - *used);
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes res = LzmaDec_DecodeToDic(&dec, limit, input + *used, &inLength, finish, &status);
    *used += inLength;
    const SizeT out = dec.dicPos - start;
    produced_ += out;
    if (res != SZ_OK) return Result::kError;
    if (out > 0 && sink && !sink(dec.dic + start, out)) return Result::kError;
    if (produced_ == size_) return Result::kDone;
    // An end marker before the stated size: the data cannot fill it.
    if (status == LZMA_STATUS_FINISHED_WITH_MARK) return Result::kError;
    if (out == 0 && inLength == 0) return Result::kNeedInput;
  }
}

}  // namespace lzmasdk
