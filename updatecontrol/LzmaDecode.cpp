#include "LzmaDecode.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "LzmaSdk.h"
#include "platform/error.h"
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
// Packed files are read this much at a time.
constexpr size_t kReadChunk = 1 << 20;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct Header {
  uint8_t props[5] = {};
  uint32_t size = 0;  // low 32 bits of the unpacked size
};

// H1-H2: properties, dictionary size and the low 32 bits of the size, which
// must not be all ones (a stream of unknown size).
bool ReadSizeHeader(const uint8_t* p, Header* h) {
  std::memcpy(h->props, p, 5);
  h->size = Le32(p + 5);
  return h->size != 0xFFFFFFFFu;
}

// H3: the high 32 bits of the size must be zero.
bool HighSizeIsZero(const uint8_t* p) { return p[9] == 0 && p[10] == 0 && p[11] == 0 && p[12] == 0; }

// F5 and the plausibility of the size for that much coded data.
bool Decodable(const Header& h, uint64_t codedSize) {
  return h.props[0] <= kMaxProperties && h.size <= codedSize * kMaxRatio + kRatioSlack;
}

// Collects decoded bytes; they reach the caller's buffer only once the whole
// stream has decoded, so a failure writes nothing there. The collection grows
// with what is decoded, never with what the header claims.
struct Collector {
  std::vector<uint8_t> bytes;
  bool Add(const uint8_t* data, size_t size) {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  int CopyTo(char* out) const {
    if (out && !bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    return static_cast<int>(static_cast<uint32_t>(bytes.size()));
  }
};

// Decodes coded data in memory; the bytes go to out when it is not null.
// The decoded count, or -1.
int DecodeMemory(const Header& h, const uint8_t* coded, size_t codedSize, char* out) {
  if (!Decodable(h, codedSize)) return -1;
  if (h.size == 0) return 0;
  lzmasdk::Decoder decoder;
  if (!decoder.Init(h.props, h.size)) return -1;
  Collector collected;
  auto sink = [&](const uint8_t* data, size_t size) { return out ? collected.Add(data, size) : true; };
  size_t used = 0;
  if (decoder.Decode(coded, codedSize, &used, sink) != lzmasdk::Decoder::Result::kDone) return -1;
  return out ? collected.CopyTo(out) : static_cast<int>(h.size);
}

platform::File OpenPacked(const char* path) {
  if (!path) return {};
  return platform::File::Open(path, platform::kAccessRead, platform::kShareRead | platform::kShareWrite,
                              platform::Disposition::kOpenExisting, platform::kHintSequential);
}

// F1-F3 and F5 for a packed file: the file is left at its coded data.
bool OpenPackedFile(const char* path, platform::File* file, Header* h, uint64_t* codedSize) {
  *file = OpenPacked(path);
  uint64_t length = 0;
  if (!file->IsOpen() || !file->GetSize(&length) || length < kHeaderSize) return false;
  uint8_t header[kHeaderSize];
  uint32_t done = 0;
  if (!file->Read(header, kHeaderSize, &done) || done != kHeaderSize) return false;
  if (!ReadSizeHeader(header, h) || !HighSizeIsZero(header)) return false;
  *codedSize = length - kHeaderSize;
  return Decodable(*h, *codedSize);
}

// F4-F7 for a packed file, reading its coded data a chunk at a time and
// handing the bytes to the sink through a bounded window.
bool DecodeFile(platform::File& file, const Header& h, uint64_t codedSize, const lzmasdk::Decoder::Sink& sink) {
  if (h.size == 0) return true;
  lzmasdk::Decoder decoder;
  if (!decoder.Init(h.props, h.size)) return false;
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(codedSize, kReadChunk)));
  uint64_t left = codedSize;
  while (left > 0) {
    uint32_t done = 0;
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(left, chunk.size()));
    if (!file.Read(chunk.data(), want, &done) || done != want) return false;
    left -= done;
    size_t used = 0;
    const lzmasdk::Decoder::Result r = decoder.Decode(chunk.data(), done, &used, sink);
    if (r == lzmasdk::Decoder::Result::kDone) return true;
    if (r == lzmasdk::Decoder::Result::kError) return false;
  }
  return false;  // the coded data ended before the size was reached
}

std::string FolderOf(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

}  // namespace

namespace kovlzma {

bool UnpackFile(const char* packedPath, const char* outPath) {
  if (!outPath || !*outPath) return false;
  platform::File in;
  Header h;
  uint64_t codedSize = 0;
  if (!OpenPackedFile(packedPath, &in, &h, &codedSize)) return false;
  // The whole output must fit on the target's volume; a stated size that
  // cannot fit fails before a byte is written.
  uint64_t available = 0;
  if (platform::GetDiskFreeSpace(FolderOf(outPath), &available) && available < h.size) {
    platform::SetLastError(platform::err::kDiskFull);
    return false;
  }
  // The bytes go to a new file beside the target, which takes its place once
  // all of them are written: a failed decode or write leaves the target as
  // it was and no partial file behind.
  static std::atomic<unsigned> counter{0};
  const std::string temporary = std::string(outPath) + ".kovpart" + std::to_string(counter.fetch_add(1));
  platform::File out = platform::File::Open(temporary, platform::kAccessWrite, platform::kShareNone,
                                            platform::Disposition::kCreateAlways,
                                            platform::kHintSequential | platform::kHintNoFollow);
  if (!out.IsOpen()) return false;
  bool ok = DecodeFile(in, h, codedSize, [&out](const uint8_t* data, size_t size) {
    while (size > 0) {
      uint32_t done = 0;
      const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(size, 1u << 30));
      if (!out.Write(data, piece, &done) || done == 0) return false;
      data += done;
      size -= done;
    }
    return true;
  });
  in.Close();
  ok = out.Close() && ok;
  if (ok) ok = platform::MoveFile(temporary, outPath, platform::kMoveReplaceExisting | platform::kMoveCopyAllowed);
  if (!ok) {
    const uint32_t error = platform::GetLastError();
    platform::DeleteFile(temporary);
    platform::SetLastError(error);
  }
  return ok;
}

}  // namespace kovlzma

extern "C" {

int KOV_LZMA_CALL lzmaDeCode(const char* packedPath, const char* outPath) {
  try {
    return kovlzma::UnpackFile(packedPath, outPath) ? 0 : -1;
  } catch (...) {  // allocation failures
    return -1;
  }
}

int KOV_LZMA_CALL lzmaGetDeCodeFileSize(const char* packedPath) {
  platform::File file = OpenPacked(packedPath);
  if (!file.IsOpen()) return -1;
  uint8_t header[kSizeHeader];
  uint32_t done = 0;
  Header h;
  if (!file.Read(header, kSizeHeader, &done) || done != kSizeHeader || !ReadSizeHeader(header, &h)) return -1;
  return static_cast<int>(h.size);
}

int KOV_LZMA_CALL lzmaGetDeCodeBuff(const char* packedPath, char* out) {
  try {
    platform::File file;
    Header h;
    uint64_t codedSize = 0;
    if (!OpenPackedFile(packedPath, &file, &h, &codedSize)) return -1;
    Collector collected;
    auto sink = [&](const uint8_t* data, size_t size) { return out ? collected.Add(data, size) : true; };
    if (!DecodeFile(file, h, codedSize, sink)) return -1;
    return out ? collected.CopyTo(out) : static_cast<int>(h.size);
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
    if (!packed || length < static_cast<int>(kHeaderSize)) return -1;
    const auto* p = reinterpret_cast<const uint8_t*>(packed);
    Header h;
    if (!ReadSizeHeader(p, &h) || !HighSizeIsZero(p)) return -1;
    return DecodeMemory(h, p + kHeaderSize, static_cast<size_t>(length) - kHeaderSize, out);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
