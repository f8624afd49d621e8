// CompressDevice and CompressStream with the block frame.
#include <zlib.h>

#include <string>

#include "klv2_test_util.h"
#include "test_support.h"

namespace {

using namespace KLV2;
using klv2test::Bytes;
using klv2test::Frame;
using klv2test::Klv2Test;
using klv2test::ReadAll;

// Sizes the buffer with compressBound so one compress2 call always has room, then shrinks it to
// the length zlib reports; level 9 is the strongest, and a failed call is reported but the buffer
// is still returned.
std::vector<uint8_t> Pack(const std::vector<uint8_t>& content) {
  uLongf size = compressBound(static_cast<uLong>(content.size()));
  std::vector<uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, content.data(), static_cast<uLong>(content.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

class CompressTest : public Klv2Test {
 protected:
  // Opens one block held in a memory source; the entry covers `entrySize`
  // bytes (-1: the whole block).
  int OpenBlock(const std::vector<uint8_t>& block, int rawMode = 0, int entrySize = -1) {
    // Each call resets all three held elements, so the previous source, entry and reader are let
    // go before the new block is opened.
    source_.reset(CreateElement<MemoryStream>(kTypeMemoryStream));
    source_->SetData(block.data(), static_cast<int>(block.size()));
    entry_.reset(CreateElement<ArchiveEntry>(kTypeArchiveEntry));
    entry_->SetOffset(0);
    // The entry size may differ from the block, which lets the cases below state an entry beyond
    // the source, shorter than the frame, or covering the frame alone.
    entry_->SetSize(entrySize < 0 ? static_cast<int>(block.size()) : entrySize);
    reader_.reset(CreateElement<CompressStream>(kTypeCompressStream));
    reader_->SetSource(FacetOf<Stream>(source_.get()));
    reader_->SetEntry(entry_.get());
    reader_->SetRawMode(rawMode);
    stream()->SetMode(kModeRead);
    // Open returns 0 on success and 1 on failure, and the cases compare it with the stream status.
    return stream()->Open();
  }
  Stream* stream() { return FacetOf<Stream>(reader_.get()); }

  // Packs content through a CompressStream in write mode; the bytes appended
  // to the target.
  std::vector<uint8_t> WriteBlock(const std::vector<uint8_t>& content) {
    Held<MemoryStream> target = MakeHeld<MemoryStream>(kTypeMemoryStream);
    Held<CompressStream> writer = MakeHeld<CompressStream>(kTypeCompressStream);
    writer->SetTarget(FacetOf<Stream>(target.get()));
    Stream* out = FacetOf<Stream>(writer.get());
    out->SetMode(kModeWrite);
    EXPECT_EQ(out->Open(), 0);
    // Empty content skips Write altogether, so the empty case tests a block made by Open and Close
    // alone.
    if (!content.empty()) {
      EXPECT_EQ(out->Write(content.data(), static_cast<int>(content.size())),
                static_cast<int>(content.size()));
    }
    EXPECT_EQ(out->Close(), 0);
    // After Close the status reads 1, the same value a stream that was never opened reports.
    EXPECT_EQ(out->GetStatus(), 1);
    return ReadAll(FacetOf<Stream>(target.get()));
  }

  Held<MemoryStream> source_;
  Held<ArchiveEntry> entry_;
  Held<CompressStream> reader_;
};

TEST_F(CompressTest, WritePacksOneFramedBlock) {
  std::vector<uint8_t> block = WriteBlock(Bytes("abc"));
  ASSERT_GT(block.size(), 8u);
  // The first eight bytes are the frame header: the tag and the unpacked length, here 3; the zlib
  // stream follows them.
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 8), Frame("PAC", 3, {}));
  std::vector<uint8_t> unpacked(3);
  uLongf size = 3;
  // The output room is exactly the stated length, so the zlib stream must unpack to no more than
  // three bytes.
  EXPECT_EQ(uncompress(unpacked.data(), &size, block.data() + 8, static_cast<uLong>(block.size() - 8)), Z_OK);
  EXPECT_EQ(unpacked, Bytes("abc"));

  // Empty content still writes a block, and it reads back empty.
  std::vector<uint8_t> empty = WriteBlock({});
  EXPECT_EQ(std::vector<uint8_t>(empty.begin(), empty.begin() + 8), Frame("PAC", 0, {}));
  ASSERT_EQ(OpenBlock(empty), 0);
  EXPECT_TRUE(ReadAll(stream()).empty());
  EXPECT_EQ(stream()->Close(), 0);

  // Round trips through the reader, also of data that does not shrink.
  for (size_t length : {size_t{1}, size_t{300}, size_t{70000}}) {
    std::vector<uint8_t> content = kovtest::PatternBytes(length, static_cast<uint32_t>(length));
    ASSERT_EQ(OpenBlock(WriteBlock(content)), 0) << length;
    EXPECT_EQ(ReadAll(stream()), content) << length;
    // HasError counts the end flag as well as failures, so a full read leaves it nonzero.
    EXPECT_NE(stream()->HasError(), 0) << "reading to the end sets the end flag";
    EXPECT_EQ(stream()->Close(), 0);
  }
}

TEST_F(CompressTest, ReadsFramesAsTheyStand) {
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    int entrySize;  // -1: the whole block
    int result;
    std::vector<uint8_t> content;
  };
  std::vector<uint8_t> hello = Bytes("hello, hello, hello");
  std::vector<uint8_t> packed = Pack(hello);
  // Sixty pattern bytes serve the stored cases whose stated length is 100, 60 against an 18-byte
  // entry, or 50.
  std::vector<uint8_t> sixty = kovtest::PatternBytes(60);
  const Case cases[] = {
      {"stored", Frame("RAW", 5, Bytes("12345")), -1, 0, Bytes("12345")},
      // Content that does not match its stated length is no content.
      {"stored, length beyond the bytes", Frame("RAW", 100, sixty), -1, 1, {}},
      {"stored, length beyond the entry", Frame("RAW", 60, sixty), 18, 1, {}},
      {"stored, length short of the entry", Frame("RAW", 50, sixty), -1, 1, {}},
      {"packed", Frame("PAC", static_cast<uint32_t>(hello.size()), packed), -1, 0, hello},
      {"packed, shorter than its length", Frame("PAC", 1000, packed), -1, 1, {}},
      {"packed, longer than its length", Frame("PAC", 5, packed), -1, 1, {}},
      {"packed, cut short", Frame("PAC", 19, std::vector<uint8_t>(packed.begin(), packed.end() - 3)),
       -1, 1, {}},
      {"packed, damaged", Frame("PAC", 19, Bytes("not a zlib stream")), -1, 1, {}},
      {"packed, entry beyond the source", Frame("PAC", 19, packed), 4000, 1, {}},
      {"packed, entry of the frame alone", Frame("PAC", 19, packed), 8, 1, {}},
      {"packed, entry shorter than its frame", Frame("PAC", 19, packed), 3, 1, {}},
      {"packed, length no stream of that size reaches", Frame("PAC", 0x7FFFFFF0u, packed), -1, 1, {}},
      {"packed, length beyond 32-bit int", Frame("PAC", 0xFFFFFFFFu, packed), -1, 1, {}},
      {"stored, zero length", Frame("RAW", 0, {}), -1, 0, {}},
      {"packed, zero length", Frame("PAC", 0, Pack({})), -1, 0, {}},
      {"unknown tag, zero length", Frame("ZIP", 0, {}), -1, 1, {}},
      {"unknown tag", Frame("ZIP", 5, Bytes("12345")), -1, 1, {}},
      {"one flipped bit in the tag", Frame("PAD", 5, Bytes("12345")), -1, 1, {}},
      {"frame cut short", {'P', 'A', 'C', 0, 5}, -1, 1, {}},
  };
  for (const Case& c : cases) {
    // Every frame fault makes Open fail with 1, and the status then holds the same value.
    EXPECT_EQ(OpenBlock(c.block, 0, c.entrySize), c.result) << c.what;
    EXPECT_EQ(stream()->GetStatus(), c.result) << c.what;
    if (c.result == 0) { EXPECT_EQ(ReadAll(stream()), c.content) << c.what; }
    uint8_t byte;
    // A failed open leaves nothing to read: a one-byte read yields 0.
    if (c.result != 0) { EXPECT_EQ(stream()->Read(&byte, 1), 0) << c.what; }
    stream()->Close();
    // Close brings the status back to 1 whether the open succeeded or not.
    EXPECT_EQ(stream()->GetStatus(), 1) << c.what;
  }
}

TEST_F(CompressTest, RawModeGivesTheBlockAsStored) {
  std::vector<uint8_t> block = Frame("PAC", 3, Pack(Bytes("abc")));
  // Raw mode 1 skips the frame, so the whole block, header included, is the content.
  ASSERT_EQ(OpenBlock(block, 1), 0);
  EXPECT_EQ(ReadAll(stream()), block);
  stream()->Close();
  // An entry one byte past the memory source makes Open fail even in raw mode.
  EXPECT_EQ(OpenBlock(block, 1, static_cast<int>(block.size()) + 1), 1) << "beyond the source";

  // A raw-mode writer appends its content unchanged.
  Held<MemoryStream> target = MakeHeld<MemoryStream>(kTypeMemoryStream);
  Held<CompressStream> writer = MakeHeld<CompressStream>(kTypeCompressStream);
  writer->SetTarget(FacetOf<Stream>(target.get()));
  writer->SetRawMode(1);
  Stream* out = FacetOf<Stream>(writer.get());
  out->SetMode(kModeWrite);
  ASSERT_EQ(out->Open(), 0);
  EXPECT_EQ(out->Write(block.data(), static_cast<int>(block.size())), static_cast<int>(block.size()));
  EXPECT_EQ(out->Close(), 0);
  EXPECT_EQ(ReadAll(FacetOf<Stream>(target.get())), block);
  ASSERT_EQ(out->Open(), 0);
  // Open and Close with no Write in between returns 1 from Close for a raw-mode writer.
  EXPECT_EQ(out->Close(), 1) << "no content";
}

TEST_F(CompressTest, StreamStateRules) {
  Held<CompressStream> memory = MakeHeld<CompressStream>(kTypeCompressStream);
  Stream* stream = FacetOf<Stream>(memory.get());
  // A new stream reports status 1 before it is opened.
  EXPECT_EQ(stream->GetStatus(), 1);
  EXPECT_EQ(stream->Write("x", 1), 0) << "not open";
  EXPECT_EQ(stream->Close(), 1);
  // With the memory-only hint Open needs neither source nor target, and Close writes nothing.
  EXPECT_EQ(stream->SetAccessHint(kHintMemoryOnly), 0);
  ASSERT_EQ(stream->Open(), 0);
  // A second Open while open fails, and so does SetMode on the next line.
  EXPECT_EQ(stream->Open(), 1);
  EXPECT_EQ(stream->SetMode(kModeRead), 1);
  EXPECT_EQ(stream->Write32(7), 4);
  // Only four bytes were written, so offset 5 lies past the end; Seek(0) then reads the 7 back.
  EXPECT_EQ(stream->Seek(5), 1) << "beyond the length";
  EXPECT_EQ(stream->Seek(0), 0);
  int value = 0;
  EXPECT_EQ(stream->Read32(&value), 4);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(stream->Close(), 0) << "memory only: nothing is written";

  // Reading without a source fails; writing without a target fails.
  Held<CompressStream> lonely = MakeHeld<CompressStream>(kTypeCompressStream);
  Stream* other = FacetOf<Stream>(lonely.get());
  other->SetMode(kModeRead);
  // With no source a reader's Open fails, and a writer's Open fails with no target.
  EXPECT_EQ(other->Open(), 1);
  other->Close();
  other->SetMode(kModeWrite);
  EXPECT_EQ(other->Open(), 1);
  other->Close();

  Held<CompressDevice> device = MakeHeld<CompressDevice>(kTypeCompressDevice);
  std::vector<uint8_t> content = kovtest::PatternBytes(1000);
  std::vector<uint8_t> small(16);
  unsigned size = 16;
  // A 16-byte output cannot hold 1000 pattern bytes packed, so Compress passes zlib's Z_BUF_ERROR
  // back.
  EXPECT_EQ(device->Compress(small.data(), &size, content.data(), 1000), Z_BUF_ERROR);
}

}  // namespace
