// kovlzma: packs files into the LZMA format with a 13-byte header that the
// update control unpacks (the .lzma files of the LZMA SDK), unpacks them, and
// shows their header.
//
//   kovlzma pack IN OUT      the header carries the real unpacked size
//   kovlzma unpack IN OUT    through the Automation library's lzmaDeCode
//   kovlzma info IN
//
// Exit codes: 0 done, 1 failure, 2 usage error.
#include <lzma.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LzmaDecode.h"
#include "cli.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace {

const char kUsage[] =
    "usage: kovlzma pack IN OUT\n"
    "       kovlzma unpack IN OUT\n"
    "       kovlzma info IN\n"
    "\n"
    "  pack     packs IN into OUT in the LZMA format with a 13-byte header\n"
    "           (lc 3, lp 0, pb 2, the real unpacked size, no end marker)\n"
    "  unpack   unpacks IN into OUT (sizes below 4 GiB)\n"
    "  info     shows the header of IN\n"
    "  -h, --help  show this help\n"
    "\n"
    "OUT is written under a temporary name and renamed when it is complete.\n"
    "Exit status: 0 done, 1 failure, 2 usage error.\n";

// The header is 1 properties byte, 4 bytes of dictionary size and 8 bytes of unpacked size, laid
// out as Pack writes it.
constexpr size_t kHeaderSize = 13;
constexpr uint32_t kLc = 3, kLp = 0, kPb = 2;
// Dictionary cap of 8 MiB.
constexpr uint32_t kMaxDictionary = 8u << 20;
// Size of the read and write buffers, and the largest single write WriteAll issues.
constexpr size_t kChunk = 1u << 20;

int Usage(const char* message) {
  std::fprintf(stderr, "kovlzma: %s\n(kovlzma --help shows the usage)\n", message);
  return 2;
}

using cli::Fail;

// Stores v little-endian: 0x12345678 becomes 78 56 34 12.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Repeats short writes until all bytes are out. A write that reports 0 bytes counts as failure, so
// the loop cannot spin forever.
bool WriteAll(platform::File& file, const uint8_t* data, size_t size) {
  while (size) {
    uint32_t done = 0;
    if (!file.Write(data, static_cast<uint32_t>(std::min(size, kChunk)), &done) || done == 0) return false;
    data += done;
    size -= done;
  }
  return true;
}

// The dictionary for an input of this size: the next power of two, at least
// the smallest liblzma takes and at most 8 MiB.
uint32_t DictionaryFor(uint64_t size) {
  // Doubles up from liblzma's minimum until it reaches the input size or the cap: a 3 MiB input
  // gets 4 MiB, and a 20 MiB input stops at 8 MiB.
  uint32_t dictionary = LZMA_DICT_SIZE_MIN;
  while (dictionary < kMaxDictionary && dictionary < size) dictionary <<= 1;
  return dictionary;
}

class Meter {
 public:
  // Enabled only on a terminal and for inputs of at least 8 MiB, so total_ is never 0 when Show
  // divides by it.
  explicit Meter(uint64_t total) : total_(total), enabled_(platform::StderrIsTerminal() && total >= (8u << 20)) {}
  void Show(uint64_t done) {
    if (!enabled_) return;
    unsigned percent = static_cast<unsigned>(done * 100 / total_);
    // Redraws only when the whole percent changes.
    if (percent == last_) return;
    last_ = percent;
    std::fprintf(stderr, "\rkovlzma: %3u%%", percent);
    std::fflush(stderr);
  }
  ~Meter() {
    // Erases the line only if Show printed something.
    if (enabled_ && last_ != ~0u) std::fputs("\r\x1b[K", stderr);
  }

 private:
  uint64_t total_;
  bool enabled_;
  unsigned last_ = ~0u;
};

int Pack(const std::string& in, const std::string& out, const std::string& inName, const std::string& outName) {
  platform::File input = platform::File::Open(in, platform::kAccessRead, platform::kShareRead,
                                              platform::Disposition::kOpenExisting, platform::kHintSequential);
  uint64_t size = 0;
  if (!input.IsOpen() || !input.GetSize(&size)) return Fail("cannot read " + inName);
  // Sizes up to 0xFFFFFFFE fit the 32-bit low word written in the header, whose high word is 0.
  if (size > 0xFFFFFFFEull) return Fail(inName + " is too large: the format's readers take sizes below 4 GiB");

  lzma_options_lzma options{};
  // lzma_lzma_preset returns true on failure. The preset fills the other options, then lc, lp, pb
  // and the dictionary are set to the header's values.
  if (lzma_lzma_preset(&options, 6)) return Fail("the LZMA encoder is not available");
  options.lc = kLc;
  options.lp = kLp;
  options.pb = kPb;
  options.dict_size = DictionaryFor(size);
  options.ext_flags = 0;  // no end marker: the header has the size
  // A raw LZMA1 encoder writes no header of its own, so Pack writes the 13-byte header itself.
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&stream, filters) != LZMA_OK) return Fail("the LZMA encoder cannot start");
  // Guard that frees the encoder on every return path below.
  struct End {
    lzma_stream* s;
    ~End() { lzma_end(s); }
  } end{&stream};

  // Output goes to a temporary name and is moved over OUT only when complete. failed closes and
  // deletes the temporary file before reporting.
  const std::string temporary = out + ".kovlzma-tmp";
  platform::File output = platform::File::Open(temporary, platform::kAccessWrite, platform::kShareNone,
                                               platform::Disposition::kCreateAlways);
  if (!output.IsOpen()) return Fail("cannot create " + outName);
  auto failed = [&](const std::string& message) {
    output.Close();
    platform::DeleteFile(temporary);
    return Fail(message);
  };

  uint8_t header[kHeaderSize];
  // (2 * 5 + 0) * 9 + 3 = 93.
  header[0] = static_cast<uint8_t>((kPb * 5 + kLp) * 9 + kLc);
  PutLe32(header + 1, options.dict_size);
  // Low word is the real size; the high word below stays 0.
  PutLe32(header + 5, static_cast<uint32_t>(size));
  PutLe32(header + 9, 0);
  if (!WriteAll(output, header, kHeaderSize)) return failed("cannot write " + outName);

  std::vector<uint8_t> inBuffer(kChunk), outBuffer(kChunk);
  uint64_t read = 0;
  Meter meter(size);
  lzma_action action = LZMA_RUN;
  stream.next_out = outBuffer.data();
  stream.avail_out = outBuffer.size();
  for (;;) {
    // Input is refilled only when the last buffer is used up and the action is still RUN. With an
    // empty input, read < size is false, no Read happens and FINISH is set at once.
    if (stream.avail_in == 0 && action == LZMA_RUN) {
      uint32_t done = 0;
      if (read < size && (!input.Read(inBuffer.data(), static_cast<uint32_t>(inBuffer.size()), &done) || done == 0))
        return failed("cannot read " + inName);
      read += done;
      stream.next_in = inBuffer.data();
      stream.avail_in = done;
      // Once every expected byte has been read, the encoder is told to finish.
      if (read >= size) action = LZMA_FINISH;
      meter.Show(read);
    }
    const lzma_ret ret = lzma_code(&stream, action);
    // The output buffer is flushed when it is full or when the stream ends.
    if (stream.avail_out == 0 || ret == LZMA_STREAM_END) {
      if (!WriteAll(output, outBuffer.data(), outBuffer.size() - stream.avail_out)) return failed("cannot write " + outName);
      stream.next_out = outBuffer.data();
      stream.avail_out = outBuffer.size();
    }
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK) return failed("packing failed (liblzma error " + std::to_string(static_cast<int>(ret)) + ")");
  }
  // A file that grew can push read past size in its last chunk.
  if (read != size) return failed(inName + " changed while it was packed");
  if (!output.Close()) return failed("cannot write " + outName);
  if (!platform::MoveFile(temporary, out, platform::kMoveReplaceExisting | platform::kMoveCopyAllowed))
    return failed("cannot create " + outName);
  return 0;
}

int Unpack(const std::string& in, const std::string& out, const std::string& inName, const std::string& outName) {
  const std::string temporary = out + ".kovlzma-tmp";
  // A nonzero result means failure. The temporary file is removed, and the message depends on
  // whether IN exists.
  if (lzmaDeCode(in.c_str(), temporary.c_str()) != 0) {
    platform::DeleteFile(temporary);
    if (!platform::PathExists(in)) return Fail("cannot read " + inName);
    return Fail(inName + " is not LZMA data this reader can unpack (or " + outName + " cannot be written)");
  }
  if (!platform::MoveFile(temporary, out, platform::kMoveReplaceExisting | platform::kMoveCopyAllowed)) {
    platform::DeleteFile(temporary);
    return Fail("cannot create " + outName);
  }
  return 0;
}

// Decodes properties as lc = p % 9, lp = (p / 9) % 5 and pb = p / 45, so 93 gives lc 3, lp 0, pb
// 2. The largest valid value is (4 * 5 + 4) * 9 + 8 = 224.
int Info(const std::string& in, const std::string& shown) {
  platform::File input = platform::File::Open(in, platform::kAccessRead, platform::kShareRead,
                                              platform::Disposition::kOpenExisting);
  uint64_t size = 0;
  if (!input.IsOpen() || !input.GetSize(&size)) return Fail("cannot read " + shown);
  uint8_t header[kHeaderSize];
  uint32_t done = 0;
  if (size < kHeaderSize || !input.Read(header, kHeaderSize, &done) || done != kHeaderSize)
    return Fail(shown + " is too short for the 13-byte header");
  const unsigned properties = header[0];
  const uint32_t low = GetLe32(header + 5), high = GetLe32(header + 9);
  std::printf("properties: %u", properties);
  if (properties <= 224)
    std::printf(" (lc %u, lp %u, pb %u)\n", properties % 9, (properties / 9) % 5, properties / 45);
  else
    std::printf(" (invalid: above 224)\n");
  std::printf("dictionary: %" PRIu32 " bytes\n", GetLe32(header + 1));
  // Both size words all ones mean the size is unknown.
  if (low == 0xFFFFFFFFu && high == 0xFFFFFFFFu)
    std::printf("unpacked size: unknown (the update control refuses it)\n");
  else if (high != 0)
    std::printf("unpacked size: %" PRIu64 " bytes (4 GiB or more: the update control refuses it)\n",
                (static_cast<uint64_t>(high) << 32) | low);
  else
    std::printf("unpacked size: %" PRIu32 " bytes\n", low);
  // Everything after the 13-byte header is counted as coded data.
  std::printf("coded data: %" PRIu64 " bytes\n", size - kHeaderSize);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  cli::SetProgram("kovlzma");
  std::vector<std::string> args(argv + 1, argv + argc);
  // -h or --help anywhere on the line shows the usage, even after a command.
  for (const std::string& a : args)
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  if (args.empty()) return Usage("a command is required: pack, unpack or info");
  const std::string& command = args[0];
  if (command == "pack" || command == "unpack") {
    if (args.size() != 3) return Usage((command + " takes IN and OUT").c_str());
    // Converted paths go to the work, while messages show the arguments as typed.
    const std::string in = platform::WindowsPath(args[1]), out = platform::WindowsPath(args[2]);
    if (platform::IsDirectory(in)) return Fail(args[1] + " is a folder");
    if (platform::IsDirectory(out)) return Fail(args[2] + " is a folder");
    return command == "pack" ? Pack(in, out, args[1], args[2]) : Unpack(in, out, args[1], args[2]);
  }
  if (command == "info") {
    if (args.size() != 2) return Usage("info takes IN");
    return Info(platform::WindowsPath(args[1]), args[1]);
  }
  return Usage(("unknown command " + command).c_str());
}
