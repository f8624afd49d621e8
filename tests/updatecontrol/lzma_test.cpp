// The five LZMA decode exports: files packed by xz at build time, streams
// without an end marker packed here, and the header's edge cases.
#include <gtest/gtest.h>
#include <lzma.h>

extern "C" {
#include "LzmaEnc.h"
}

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "LzmaDecode.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/testing.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string HostPath(std::string p) {
#ifdef _WIN32
  if (!p.empty() && p[0] == '/') p = "Z:" + p;  // the build tree is on the Linux side
#endif
  return p;
}

Bytes Fixture(const std::string& name) {
  std::string path = HostPath(std::string(KOV_LZMA_FIXTURES) + "/" + name);
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  return kovtest::ReadNativeFile(path);
}

void SetSize(Bytes& packed, uint64_t size) {
  for (size_t i = 0; i < 8; ++i) packed[5 + i] = static_cast<uint8_t>(size >> (8 * i));
}

// A header followed by coded data.
Bytes Packed(uint8_t properties, uint32_t dictionary, uint64_t size, const Bytes& coded = {}) {
  Bytes p(13, 0);
  p[0] = properties;
  for (size_t i = 0; i < 4; ++i) p[1 + i] = static_cast<uint8_t>(dictionary >> (8 * i));
  SetSize(p, size);
  p.insert(p.end(), coded.begin(), coded.end());
  return p;
}

// Packs data as the LZMA SDK's encoder does: the size in the header and no
// end marker after the data.
Bytes PackWithoutEndMarker(const Bytes& data, uint32_t lc, uint32_t lp, uint32_t pb) {
  lzma_options_lzma options;
  EXPECT_FALSE(lzma_lzma_preset(&options, 6));
  options.lc = lc;
  options.lp = lp;
  options.pb = pb;
  options.dict_size = 1 << 20;
  options.ext_flags = 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
  Bytes coded(data.size() + data.size() / 2 + 1024);
  stream.next_in = data.data();
  stream.avail_in = data.size();
  stream.next_out = coded.data();
  stream.avail_out = coded.size();
  EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
  coded.resize(static_cast<size_t>(stream.total_out));
  lzma_end(&stream);
  return Packed(static_cast<uint8_t>((pb * 5 + lp) * 9 + lc), options.dict_size, data.size(), coded);
}

// Packs data with the LZMA SDK's encoder, which takes every property the
// format allows (lc up to 8, lp up to 4).
Bytes PackWithSdk(const Bytes& data, int lc, int lp, int pb, uint32_t dictionary, bool endMarker) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 5;
  props.lc = lc;
  props.lp = lp;
  props.pb = pb;
  props.dictSize = dictionary;
  props.writeEndMark = endMarker ? 1 : 0;
  ISzAlloc alloc = {[](void*, size_t size) { return size ? std::malloc(size) : nullptr; },
                    [](void*, void* address) { std::free(address); }};
  Bytes coded(data.size() + data.size() / 2 + 4096);
  SizeT codedSize = coded.size();
  Byte header[LZMA_PROPS_SIZE];
  SizeT headerSize = LZMA_PROPS_SIZE;
  EXPECT_EQ(LzmaEncode(coded.data(), &codedSize, data.data(), data.size(), &props, header, &headerSize,
                       endMarker ? 1 : 0, nullptr, &alloc, &alloc),
            SZ_OK);
  coded.resize(codedSize);
  uint32_t written = static_cast<uint32_t>(header[1]) | static_cast<uint32_t>(header[2]) << 8 |
                     static_cast<uint32_t>(header[3]) << 16 | static_cast<uint32_t>(header[4]) << 24;
  return Packed(header[0], written, data.size(), coded);
}

const char* C(const Bytes& b) { return reinterpret_cast<const char*>(b.data()); }
int N(const Bytes& b) { return static_cast<int>(b.size()); }

class LzmaTest : public ::testing::Test {
 protected:
  // Writes bytes into the temporary root; returns the Windows path.
  std::string Put(const std::string& name, const Bytes& bytes) {
    kovtest::WriteNativeFile(root_.dir().Native(name), bytes);
    return PathOf(name);
  }
  std::string PathOf(const std::string& name) { return platform::WindowsPath(root_.dir().Native(name)); }
  bool Exists(const std::string& name) { return std::filesystem::exists(root_.dir().Native(name)); }

  // Every way of unpacking gives the expected bytes.
  void ExpectDecodes(const Bytes& packed, const Bytes& expected) {
    const int size = static_cast<int>(expected.size());
    EXPECT_EQ(lzmaGetDeCodeBuffSize(C(packed), N(packed)), size);
    Bytes out(expected.size() + 1, 0xEE);
    EXPECT_EQ(lzmaDeCodeFrmBuffToBuff(C(packed), N(packed), reinterpret_cast<char*>(out.data())), size);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    EXPECT_EQ(out.back(), 0xEE) << "nothing written past the count";
    EXPECT_EQ(lzmaDeCodeFrmBuffToBuff(C(packed), N(packed), nullptr), size);

    std::string in = Put("in.lzma", packed);
    EXPECT_EQ(lzmaGetDeCodeFileSize(in.c_str()), size);
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(lzmaGetDeCodeBuff(in.c_str(), reinterpret_cast<char*>(out.data())), size);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    EXPECT_EQ(lzmaGetDeCodeBuff(in.c_str(), nullptr), size);
    EXPECT_EQ(lzmaDeCode(in.c_str(), PathOf("out.bin").c_str()), 0);
    EXPECT_EQ(kovtest::ReadNativeFile(root_.dir().Native("out.bin")), expected);
  }

  // Every decoding function fails and leaves the caller's buffer and any
  // output file alone.
  void ExpectDecodeFails(const Bytes& packed) {
    Bytes out(64, 0xEE);
    EXPECT_EQ(lzmaDeCodeFrmBuffToBuff(C(packed), N(packed), reinterpret_cast<char*>(out.data())), -1);
    EXPECT_EQ(out, Bytes(64, 0xEE));
    std::string in = Put("in.lzma", packed);
    EXPECT_EQ(lzmaGetDeCodeBuff(in.c_str(), reinterpret_cast<char*>(out.data())), -1);
    EXPECT_EQ(out, Bytes(64, 0xEE));
    std::filesystem::remove(root_.dir().Native("out.bin"));
    EXPECT_EQ(lzmaDeCode(in.c_str(), PathOf("out.bin").c_str()), -1);
    EXPECT_FALSE(Exists("out.bin")) << "no output file after a failed decode";
  }

  kovtest::ScopedKovRoot root_;
};

TEST_F(LzmaTest, FilesPackedByXz) {
  for (const char* name : {"empty", "text", "zeros"}) {
    SCOPED_TRACE(name);
    const Bytes original = Fixture(std::string(name) + ".bin");
    Bytes packed = Fixture(std::string(name) + ".lzma");
    ASSERT_GE(packed.size(), 13u);
    // xz does not record the size (all ones): refused by every function.
    EXPECT_EQ(lzmaGetDeCodeBuffSize(C(packed), N(packed)), -1);
    EXPECT_EQ(lzmaGetDeCodeFileSize(Put("xz.lzma", packed).c_str()), -1);
    ExpectDecodeFails(packed);
    // With the size in its header the file unpacks (the end marker after the
    // data is accepted).
    SetSize(packed, original.size());
    ExpectDecodes(packed, original);
  }
  Bytes other = Fixture("text-lc0-lp2-pb0.lzma");
  ASSERT_EQ(other[0], 18) << "properties of lc 0, lp 2, pb 0";
  const Bytes text = Fixture("text.bin");
  SetSize(other, text.size());
  ExpectDecodes(other, text);
}

TEST_F(LzmaTest, StreamsWithoutEndMarker) {
  const Bytes data = kovtest::PatternBytes(200000, 7);
  Bytes text;
  for (int i = 0; i < 20000; ++i) {
    std::string line = "line " + std::to_string(i % 977) + "\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  ExpectDecodes(PackWithoutEndMarker(data, 3, 0, 2), data);
  ExpectDecodes(PackWithoutEndMarker(text, 4, 0, 4), text);
  ExpectDecodes(PackWithoutEndMarker(text, 1, 3, 0), text);
  // Bytes after the stream are not looked at.
  Bytes trailing = PackWithoutEndMarker(text, 3, 0, 2);
  trailing.insert(trailing.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  ExpectDecodes(trailing, text);
}

TEST_F(LzmaTest, HeaderEdgeCases) {
  // Size 0 without coded data: nothing to unpack, an empty output file.
  ExpectDecodes(Packed(93, 1 << 16, 0), {});

  // All ones in the low 32 bits of the size: refused everywhere.
  Bytes unknown = Packed(93, 1 << 16, 0xFFFFFFFFull, {0, 0, 0, 0, 0});
  EXPECT_EQ(lzmaGetDeCodeBuffSize(C(unknown), N(unknown)), -1);
  EXPECT_EQ(lzmaGetDeCodeFileSize(Put("u.lzma", unknown).c_str()), -1);
  ExpectDecodeFails(unknown);

  // A non-zero byte among bytes 9-12: the size functions still report the
  // low 32 bits, decoding fails.
  const Bytes text = Fixture("text.bin");
  Bytes good = Fixture("text.lzma");
  SetSize(good, text.size());
  for (size_t i = 9; i < 13; ++i) {
    Bytes high = good;
    high[i] = 1;
    EXPECT_EQ(lzmaGetDeCodeBuffSize(C(high), N(high)), static_cast<int>(text.size()));
    EXPECT_EQ(lzmaGetDeCodeFileSize(Put("h.lzma", high).c_str()), static_cast<int>(text.size()));
    ExpectDecodeFails(high);
  }

  // Sizes from 2 GiB up come out negative from the size functions.
  Bytes big = Packed(93, 1 << 16, 0x80000000ull);
  EXPECT_EQ(lzmaGetDeCodeBuffSize(C(big), N(big)), INT32_MIN);

  // Properties above 224 fail the header check.
  for (uint8_t properties : {uint8_t{225}, uint8_t{255}}) {
    SCOPED_TRACE(static_cast<int>(properties));
    Bytes p = good;
    p[0] = properties;
    EXPECT_EQ(lzmaGetDeCodeBuffSize(C(p), N(p)), static_cast<int>(text.size()));
    ExpectDecodeFails(p);
  }

  // Buffer lengths.
  EXPECT_EQ(lzmaGetDeCodeBuffSize(C(good), 0), -1);
  EXPECT_EQ(lzmaGetDeCodeBuffSize(C(good), -5), -1);
  EXPECT_EQ(lzmaGetDeCodeBuffSize(C(good), 8), -1);
  EXPECT_EQ(lzmaGetDeCodeBuffSize(C(good), 9), static_cast<int>(text.size()));
  EXPECT_EQ(lzmaGetDeCodeBuffSize(nullptr, 100), -1);
  EXPECT_EQ(lzmaDeCodeFrmBuffToBuff(C(good), 12, nullptr), -1);
  EXPECT_EQ(lzmaDeCodeFrmBuffToBuff(C(good), -1, nullptr), -1);
  EXPECT_EQ(lzmaDeCodeFrmBuffToBuff(nullptr, 100, nullptr), -1);
}

// Every header the format allows decodes: lc up to 8 and lp up to 4 in any
// combination, with and without an end marker, with windows smaller than
// the data.
TEST_F(LzmaTest, EveryHeaderTheFormatAllows) {
  Bytes data = Fixture("text.bin");
  const Bytes tail = kovtest::PatternBytes(70000, 5);
  data.insert(data.end(), tail.begin(), tail.end());
  struct Case {
    int lc, lp, pb;
    uint32_t dictionary;
    bool endMarker;
  } cases[] = {
      {8, 4, 4, 1 << 20, false},  // properties byte 224
      {8, 4, 0, 1 << 16, true},   // 44
      {4, 4, 2, 1 << 12, false},  {5, 0, 0, 1 << 20, true},
      {3, 0, 2, 1 << 20, false},  {0, 4, 4, 1 << 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lc " << c.lc << " lp " << c.lp << " pb " << c.pb << " end marker "
                                    << c.endMarker);
    const Bytes packed = PackWithSdk(data, c.lc, c.lp, c.pb, c.dictionary, c.endMarker);
    EXPECT_EQ(packed[0], (c.pb * 5 + c.lp) * 9 + c.lc);
    ExpectDecodes(packed, data);
  }
}

// Unpacking into a file checks the volume's free space against the stated
// size before it writes, and writes as it decodes: a stream that states far
// more than it holds in memory unpacks with bounded memory.
TEST_F(LzmaTest, UnpackingToAFileIsBoundedByTheVolumeAndNotByMemory) {
  if (!platform::testing::FileFaultsSupported())
    GTEST_SKIP() << "the free-space limit is a switch of the Linux side of the platform layer";
  platform::testing::FileFaultScope faults;
  const Bytes zeros(64 << 20, 0);
  const Bytes packed = PackWithoutEndMarker(zeros, 3, 0, 2);
  ASSERT_LT(packed.size(), 64u << 10);
  const std::string in = Put("zeros.lzma", packed);
  kovtest::WriteNativeFile(root_.dir().Native("kept.bin"), {'o', 'l', 'd'});

  platform::testing::LimitFreeSpace(zeros.size() - 1);
  EXPECT_EQ(lzmaDeCode(in.c_str(), PathOf("kept.bin").c_str()), -1);
  EXPECT_EQ(kovtest::ReadNativeText(root_.dir().Native("kept.bin")), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.dir().native()),
                          std::filesystem::directory_iterator{}),
            2) << "nothing written beside it";

  platform::testing::LimitFreeSpace(UINT64_MAX);
  EXPECT_EQ(lzmaDeCode(in.c_str(), PathOf("kept.bin").c_str()), 0);
  EXPECT_EQ(std::filesystem::file_size(root_.dir().Native("kept.bin")), zeros.size());
}

TEST_F(LzmaTest, DataThatCannotFillItsSize) {
  const Bytes text = Fixture("text.bin");
  Bytes good = Fixture("text.lzma");
  SetSize(good, text.size());

  // Coded data that ends early.
  ExpectDecodeFails(Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)));
  ExpectDecodeFails(Bytes(good.begin(), good.begin() + 13));
  // The end marker before the recorded size.
  Bytes longer = good;
  SetSize(longer, text.size() + 1);
  ExpectDecodeFails(longer);
  // Sizes the coded data could never produce are refused before anything
  // is allocated for them.
  ExpectDecodeFails(Packed(93, 0xFFFFFFFFu, 0xFFFFFFFEull));
  ExpectDecodeFails(Packed(93, 1 << 24, 0xF0000000ull, {0, 0x41, 0x42, 0x43, 0x44, 0x45}));
  Bytes claim = good;
  SetSize(claim, 0xC0000000ull);
  ExpectDecodeFails(claim);
  // Garbage coded data.
  ExpectDecodeFails(Packed(93, 1 << 16, 1000, kovtest::PatternBytes(100, 3)));
}

TEST_F(LzmaTest, FileCases) {
  EXPECT_EQ(lzmaGetDeCodeFileSize(PathOf("missing.lzma").c_str()), -1);
  EXPECT_EQ(lzmaGetDeCodeBuff(PathOf("missing.lzma").c_str(), nullptr), -1);
  EXPECT_EQ(lzmaDeCode(PathOf("missing.lzma").c_str(), PathOf("out.bin").c_str()), -1);
  EXPECT_FALSE(Exists("out.bin"));
  EXPECT_EQ(lzmaGetDeCodeFileSize(nullptr), -1);

  // A file that ends inside the header.
  Bytes header = Packed(93, 1 << 16, 5);
  EXPECT_EQ(lzmaGetDeCodeFileSize(Put("8.lzma", Bytes(header.begin(), header.begin() + 8)).c_str()), -1);
  std::string nine = Put("9.lzma", Bytes(header.begin(), header.begin() + 9));
  EXPECT_EQ(lzmaGetDeCodeFileSize(nine.c_str()), 5);
  EXPECT_EQ(lzmaGetDeCodeBuff(nine.c_str(), nullptr), -1);

  // A failed decode leaves an existing output file as it was.
  kovtest::WriteNativeFile(root_.dir().Native("keep.bin"), {'k', 'e', 'e', 'p'});
  EXPECT_EQ(lzmaDeCode(nine.c_str(), PathOf("keep.bin").c_str()), -1);
  EXPECT_EQ(kovtest::ReadNativeText(root_.dir().Native("keep.bin")), "keep");

  // A successful decode replaces it; an output folder that is missing fails.
  const Bytes text = Fixture("text.bin");
  Bytes good = Fixture("text.lzma");
  SetSize(good, text.size());
  std::string in = Put("good.lzma", good);
  EXPECT_EQ(lzmaDeCode(in.c_str(), PathOf("keep.bin").c_str()), 0);
  EXPECT_EQ(kovtest::ReadNativeFile(root_.dir().Native("keep.bin")), text);
  EXPECT_EQ(lzmaDeCode(in.c_str(), PathOf("no/such/folder/out.bin").c_str()), -1);
  EXPECT_EQ(lzmaDeCode(in.c_str(), nullptr), -1);
  EXPECT_EQ(lzmaDeCode(nullptr, PathOf("out.bin").c_str()), -1);
}

TEST_F(LzmaTest, CallsRunConcurrently) {
  const Bytes text = Fixture("text.bin");
  Bytes good = Fixture("text.lzma");
  SetSize(good, text.size());
  std::string in = Put("good.lzma", good);
  std::vector<int> ok(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Bytes out(text.size());
      for (int i = 0; i < 5; ++i) {
        bool fromFile = (static_cast<size_t>(i) + t) % 2;
        int n = fromFile ? lzmaGetDeCodeBuff(in.c_str(), reinterpret_cast<char*>(out.data()))
                         : lzmaDeCodeFrmBuffToBuff(C(good), N(good), reinterpret_cast<char*>(out.data()));
        if (n == static_cast<int>(text.size()) && out == text) ++ok[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(4, 5));
}

TEST(AutomationLibrary, ExportsTheDecodersByName) {
  std::string path = HostPath(KOV_AUTOMATION_LIBRARY);
  std::unique_ptr<platform::Module> module = platform::Module::Load(platform::WindowsPath(path));
  ASSERT_TRUE(module) << path;
  for (const char* name : {"lzmaDeCode", "lzmaGetDeCodeFileSize", "lzmaGetDeCodeBuff", "lzmaGetDeCodeBuffSize",
                           "lzmaDeCodeFrmBuffToBuff"})
    EXPECT_NE(module->Find(name), nullptr) << name;
  auto buffSize = reinterpret_cast<int(KOV_LZMA_CALL*)(const char*, int)>(module->Find("lzmaGetDeCodeBuffSize"));
  ASSERT_NE(buffSize, nullptr);
  Bytes header = Packed(93, 1 << 16, 1234);
  EXPECT_EQ(buffSize(C(header), N(header)), 1234);
}

}  // namespace
