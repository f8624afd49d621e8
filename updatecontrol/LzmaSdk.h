// The LZMA decoder of the LZMA SDK (Debian's lzma-dev sources, compiled into
// the build) behind a small interface without its types: it decodes every
// header the format allows (lc up to 8, lp up to 4, pb up to 4).
//
// The output passes through a window of bounded size and is handed to a sink
// as it is decoded, so that memory stays bounded whatever the stated size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace lzmasdk {

// The largest window a streamed decode allocates. A stream whose references
// reach further back than this fails to decode (an error, never wrong bytes).
constexpr uint32_t kMaxWindow = 64u << 20;

class Decoder {
 public:
  enum class Result { kNeedInput, kDone, kError };
  // Receives decoded bytes in order; false stops the decoding (an error).
  using Sink = std::function<bool(const uint8_t* data, size_t size)>;

  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // props: the five property bytes of the header (properties, dictionary
  // size); size: the stated unpacked size. The window is the dictionary, at
  // most the size and kMaxWindow. False for properties the format does not
  // allow or memory that cannot be had.
  bool Init(const uint8_t props[5], uint64_t size);

  // Decodes what the input allows; *used gets the input bytes taken. kDone
  // once exactly `size` bytes came out (an end marker right there is fine);
  // kError for damaged data, an end marker before the size, or a sink that
  // refused; kNeedInput otherwise.
  Result Decode(const uint8_t* input, size_t length, size_t* used, const Sink& sink);

  uint64_t Produced() const { return produced_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  uint64_t size_ = 0;
  uint64_t produced_ = 0;
};

}  // namespace lzmasdk
