#include "LzmaDecode.h"

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace {

constexpr size_t kHeaderSize = 13;
constexpr size_t kSizeHeader = 9;     // properties, dictionary size, low 32 bits of the size
constexpr uint32_t kMaxProperties = 224;  // (pb 4 * 5 + lp 4) * 9 + lc 8

// What the coded data can justify. The range coder spends at least about
// 0.022 bits on a bit of its most certain kind, so a byte of coded data
// yields at most some 7,100 bytes (a 200 MiB run of zeros packs to 29,659
// bytes of coded data with xz -9: 7,071 to 1). A header that claims more than
// kMaxRatio times the coded data plus kRatioSlack can never be satisfied and
// is refused before anything is allocated.
constexpr uint64_t kMaxRatio = 16384;
constexpr uint64_t kRatioSlack = 64 * 1024;
// The output grows with what the decoder produces, from this much on.
constexpr size_t kFirstChunk = 64 * 1024;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct Header {
  uint8_t properties = 0;
  uint32_t dictionary = 0;
  uint32_t size = 0;  // low 32 bits of the unpacked size
};

// H1-H2: properties, dictionary size and the low 32 bits of the size, which
// must not be all ones (a stream of unknown size).
bool ReadSizeHeader(const uint8_t* p, Header* h) {
  h->properties = p[0];
  h->dictionary = Le32(p + 1);
  h->size = Le32(p + 5);
  return h->size != 0xFFFFFFFFu;
}

// H3: the high 32 bits of the size must be zero.
bool HighSizeIsZero(const uint8_t* p) { return p[9] == 0 && p[10] == 0 && p[11] == 0 && p[12] == 0; }

struct StreamEnd {
  lzma_stream* stream;
  ~StreamEnd() { lzma_end(stream); }
};

// F5-F7: decodes the coded data with the header's properties into out.
// Returns false on any failure (out is then undefined).
bool Decode(const Header& h, const uint8_t* coded, size_t codedSize, std::vector<uint8_t>* out) {
  out->clear();
  if (h.properties > kMaxProperties) return false;
  if (h.size == 0) return true;
  if (h.size > static_cast<uint64_t>(codedSize) * kMaxRatio + kRatioSlack) return false;

  lzma_options_lzma options{};
  options.lc = h.properties % 9;
  options.lp = (h.properties / 9) % 5;
  options.pb = h.properties / 45;
  // The whole output stays in memory, so the decoder's window never needs to
  // be larger than the output.
  options.dict_size = std::max<uint32_t>(LZMA_DICT_SIZE_MIN, std::min(h.dictionary, h.size));
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options.ext_size_low = h.size;
  options.ext_size_high = 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  lzma_stream stream = LZMA_STREAM_INIT;
  // lc + lp above 4 is refused here: liblzma does not decode such streams.
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return false;
  StreamEnd end{&stream};

  stream.next_in = coded;
  stream.avail_in = codedSize;
  size_t capacity = std::min<size_t>(h.size, std::max<size_t>(kFirstChunk, codedSize * 4));
  out->resize(capacity);
  for (;;) {
    const size_t produced = static_cast<size_t>(stream.total_out);
    if (produced == out->size() && out->size() < h.size)
      out->resize(static_cast<size_t>(std::min<uint64_t>(h.size, uint64_t{out->size()} * 2)));
    stream.next_out = out->data() + produced;
    stream.avail_out = out->size() - produced;
    lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK) return false;
  }
  out->resize(static_cast<size_t>(stream.total_out));
  return true;
}

// Reads exactly size bytes at the file's position.
bool ReadExactly(platform::File& file, uint8_t* buffer, size_t size) {
  while (size) {
    uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(size, 1u << 30));
    uint32_t done = 0;
    if (!file.Read(buffer, chunk, &done) || done == 0) return false;
    buffer += done;
    size -= done;
  }
  return true;
}

bool WriteExactly(platform::File& file, const uint8_t* data, size_t size) {
  while (size) {
    uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(size, 1u << 30));
    uint32_t done = 0;
    if (!file.Write(data, chunk, &done) || done == 0) return false;
    data += done;
    size -= done;
  }
  return true;
}

platform::File OpenPacked(const char* path) {
  if (!path) return {};
  return platform::File::Open(path, platform::kAccessRead, platform::kShareRead | platform::kShareWrite,
                              platform::Disposition::kOpenExisting, platform::kHintSequential);
}

// F1-F7 for a packed file.
bool DecodeFile(const char* path, std::vector<uint8_t>* out) {
  platform::File file = OpenPacked(path);
  uint64_t length = 0;
  if (!file.IsOpen() || !file.GetSize(&length)) return false;
  uint8_t header[kHeaderSize];
  Header h;
  if (length < kHeaderSize || !ReadExactly(file, header, kHeaderSize)) return false;
  if (!ReadSizeHeader(header, &h) || !HighSizeIsZero(header)) return false;
  if (length - kHeaderSize > SIZE_MAX) return false;
  std::vector<uint8_t> coded(static_cast<size_t>(length - kHeaderSize));
  if (!ReadExactly(file, coded.data(), coded.size())) return false;
  file.Close();
  return Decode(h, coded.data(), coded.size(), out);
}

bool DecodeBuffer(const char* packed, int length, std::vector<uint8_t>* out) {
  if (!packed || length < static_cast<int>(kHeaderSize)) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(packed);
  Header h;
  if (!ReadSizeHeader(p, &h) || !HighSizeIsZero(p)) return false;
  return Decode(h, p + kHeaderSize, static_cast<size_t>(length) - kHeaderSize, out);
}

int CountOf(const std::vector<uint8_t>& data, char* out) {
  if (out && !data.empty()) std::memcpy(out, data.data(), data.size());
  return static_cast<int>(static_cast<uint32_t>(data.size()));
}

}  // namespace

extern "C" {

int KOV_LZMA_CALL lzmaDeCode(const char* packedPath, const char* outPath) {
  try {
    std::vector<uint8_t> data;
    if (!outPath || !DecodeFile(packedPath, &data)) return -1;
    platform::File out = platform::File::Open(outPath, platform::kAccessRead | platform::kAccessWrite,
                                              platform::kShareRead | platform::kShareWrite,
                                              platform::Disposition::kCreateAlways);
    if (!out.IsOpen()) return -1;
    if (!WriteExactly(out, data.data(), data.size())) return -1;
    out.Close();
    return 0;
  } catch (...) {  // allocation failures
    return -1;
  }
}

int KOV_LZMA_CALL lzmaGetDeCodeFileSize(const char* packedPath) {
  platform::File file = OpenPacked(packedPath);
  if (!file.IsOpen()) return -1;
  uint8_t header[kSizeHeader];
  Header h;
  if (!ReadExactly(file, header, kSizeHeader) || !ReadSizeHeader(header, &h)) return -1;
  return static_cast<int>(h.size);
}

int KOV_LZMA_CALL lzmaGetDeCodeBuff(const char* packedPath, char* out) {
  try {
    std::vector<uint8_t> data;
    if (!DecodeFile(packedPath, &data)) return -1;
    return CountOf(data, out);
  } catch (...) {
    return -1;
  }
}

int KOV_LZMA_CALL lzmaGetDeCodeBuffSize(const char* packed, int length) {
  if (!packed || length < static_cast<int>(kSizeHeader)) return -1;
  Header h;
  if (!ReadSizeHeader(reinterpret_cast<const uint8_t*>(packed), &h)) return -1;
  return static_cast<int>(h.size);
}

int KOV_LZMA_CALL lzmaDeCodeFrmBuffToBuff(const char* packed, int length, char* out) {
  try {
    std::vector<uint8_t> data;
    if (!DecodeBuffer(packed, length, &data)) return -1;
    return CountOf(data, out);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
