// BinaryStream, MemoryStream, Buffer and the typed transfers.
#include <algorithm>
#include <filesystem>
#include <string>

#include "klv2_test_util.h"
#include "test_support.h"

namespace {

using namespace KLV2;
using klv2test::Klv2Test;
using klv2test::ReadAll;

// Each test works in root_'s directory. The library is given backslash paths built by Path, while
// Native names the same file as a host path for std::filesystem and the kovtest file helpers.
class StreamsTest : public Klv2Test {
 protected:
  // Makes a fresh BinaryStream in holder and sets its path and mode before Open, because the
  // stream refuses setting changes while it is open. Open's code goes into opened_ for the test to
  // check, and the Stream facet is returned even when Open failed.
  Stream* OpenFile(Held<BinaryStream>* holder, const std::string& path, int mode) {
    holder->reset(CreateElement<BinaryStream>(kTypeBinaryStream));
    EXPECT_TRUE(*holder);
    (*holder)->SetPath(path.c_str());
    Stream* stream = FacetOf<Stream>(holder->get());
    stream->SetMode(mode);
    opened_ = stream->Open();
    return stream;
  }
  std::string Path(const char* name) const { return root_.dir().windows() + "\\" + name; }
  std::string Native(const char* name) const { return root_.dir().Native(name); }

  kovtest::ScopedKovRoot root_;
  int opened_ = -1;
};

TEST_F(StreamsTest, BinaryStreamOpenModes) {
  Held<BinaryStream> file;
  // Read mode on a missing file: Open gives 1, the status stays 1 and no file is created. Close on
  // that never-opened stream also gives 1.
  Stream* stream = OpenFile(&file, Path("missing.bin"), kModeRead);
  EXPECT_EQ(opened_, 1);
  EXPECT_EQ(stream->GetStatus(), 1);
  EXPECT_FALSE(std::filesystem::exists(Native("missing.bin")));
  EXPECT_EQ(stream->Close(), 1);

  // Write mode creates the file: Open, the status and Close all give 0, and after Close the file
  // exists with size 0.
  stream = OpenFile(&file, Path("new.bin"), kModeWrite);
  EXPECT_EQ(opened_, 0);
  EXPECT_EQ(stream->GetStatus(), 0);
  EXPECT_EQ(stream->SetMode(kModeRead), 1) << "settings change only while closed";
  EXPECT_EQ(stream->SetAccessHint(kHintSequential), 1);
  EXPECT_EQ(stream->SetOption(5), 1);
  // The refused SetMode left the mode the stream was opened with.
  EXPECT_EQ(stream->GetMode(), kModeWrite);
  EXPECT_EQ(stream->Close(), 0);
  EXPECT_TRUE(std::filesystem::exists(Native("new.bin")));
  EXPECT_EQ(std::filesystem::file_size(Native("new.bin")), 0u);

  // Write mode cannot create a file inside a missing folder; Open reports 16 here, not the 1 of
  // the missing-file read.
  stream = OpenFile(&file, Path("no\\such\\folder.bin"), kModeWrite);
  EXPECT_EQ(opened_, 16);
}

TEST_F(StreamsTest, BinaryStreamCloseCutsOnlyAfterWriting) {
  struct Case {
    int mode;
    int write;  // bytes written at position 0
    int read;   // bytes read at position 0
    size_t sizeAfter;
  };
  // Only the cases that write shrink the file. Writing 10 bytes at 0 leaves a 10-byte file, while
  // reading 10 or 100 bytes, or doing nothing, keeps all 100.
  const Case cases[] = {{kModeWrite, 10, 0, 10},     {kModeReadWrite, 10, 0, 10},
                        {kModeReadWrite, 0, 10, 100}, {kModeRead, 0, 100, 100},
                        {kModeReadWrite, 0, 0, 100}};
  for (const Case& c : cases) {
    kovtest::WriteNativeFile(Native("data.bin"), kovtest::PatternBytes(100));
    Held<BinaryStream> file;
    Stream* stream = OpenFile(&file, Path("data.bin"), c.mode);
    ASSERT_EQ(opened_, 0);
    // Filled with 0xEE so that written bytes differ from the pattern; the same vector also
    // receives the reads.
    std::vector<uint8_t> bytes(100, 0xEE);
    if (c.write) { EXPECT_EQ(stream->Write(bytes.data(), c.write), c.write); }
    if (c.read) { EXPECT_EQ(stream->Read(bytes.data(), c.read), c.read); }
    EXPECT_EQ(stream->Close(), 0);
    std::vector<uint8_t> expected = kovtest::PatternBytes(100);
    if (c.write) expected.assign(static_cast<size_t>(c.write), 0xEE);
    EXPECT_EQ(kovtest::ReadNativeFile(Native("data.bin")), expected)
        << "mode " << c.mode << " write " << c.write << " read " << c.read;
    EXPECT_EQ(expected.size(), c.sizeAfter);
  }
}

TEST_F(StreamsTest, BinaryStreamTransfersAndErrors) {
  Held<BinaryStream> file;
  Stream* stream = OpenFile(&file, Path("typed.bin"), kModeReadWrite);
  ASSERT_EQ(opened_, 0);
  // Each typed write returns its width, so 2 + 4 + 4 + 8 = 18 bytes, which GetSize then reports.
  EXPECT_EQ(stream->Write16(static_cast<short>(0xBEEF)), 2);
  EXPECT_EQ(stream->Write32(0x12345678), 4);
  EXPECT_EQ(stream->WriteFloat(1.5f), 4);
  EXPECT_EQ(stream->WriteDouble(-2.25), 8);
  int size = 0;
  EXPECT_EQ(stream->GetSize(&size), 0);
  EXPECT_EQ(size, 18);
  EXPECT_EQ(stream->Seek(0), 0);
  short s = 0;
  int i = 0;
  float f = 0;
  double d = 0;
  EXPECT_EQ(stream->Read16(&s), 2);
  EXPECT_EQ(stream->Read32(&i), 4);
  EXPECT_EQ(stream->ReadFloat(&f), 4);
  EXPECT_EQ(stream->ReadDouble(&d), 8);
  EXPECT_EQ(static_cast<uint16_t>(s), 0xBEEF);
  EXPECT_EQ(i, 0x12345678);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(d, -2.25);
  EXPECT_EQ(stream->HasError(), 0);
  // A negative seek fails with 1 and sets the error flag; only a later successful seek clears it.
  EXPECT_EQ(stream->Seek(-1), 1);
  EXPECT_NE(stream->HasError(), 0);
  EXPECT_EQ(stream->Seek(0), 0);
  EXPECT_EQ(stream->HasError(), 0) << "a successful seek clears the flag";
  EXPECT_EQ(stream->Seek(18), 0);  // the file ends where a written stream closes
  EXPECT_EQ(stream->Close(), 0);
  // The four values appear in write order, lowest-order byte first, as the 0xBEEF write shows in
  // the first two bytes.
  EXPECT_EQ(kovtest::ReadNativeFile(Native("typed.bin")),
            (std::vector<uint8_t>{0xEF, 0xBE, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0xC0, 0x3F, 0, 0,
                                  0, 0, 0, 0, 0x02, 0xC0}));

  kovtest::WriteNativeFile(Native("five.bin"), {1, 2, 3, 4, 5});
  stream = OpenFile(&file, Path("five.bin"), kModeRead);
  uint8_t buffer[8];
  // Asking for 8 bytes from a 5-byte file returns the 5 that exist and sets the error flag. The
  // next read returns 0, and with no seek in between the flag stays set.
  EXPECT_EQ(stream->Read(buffer, 8), 5);
  EXPECT_NE(stream->HasError(), 0);
  EXPECT_EQ(stream->Read(buffer, 1), 0);
  EXPECT_NE(stream->HasError(), 0) << "the flag stays set";
  EXPECT_EQ(stream->Close(), 0);
}

TEST_F(StreamsTest, MemoryStreamGrowthAndEndFlag) {
  // The capacity is not visible; the growth rule shows in what fits.
  Held<MemoryStream> memory = MakeHeld<MemoryStream>(kTypeMemoryStream);
  Stream* stream = FacetOf<Stream>(memory.get());
  EXPECT_EQ(stream->GetStatus(), 0);
  EXPECT_EQ(stream->Open(), 0);
  std::vector<uint8_t> block = kovtest::PatternBytes(5000);
  EXPECT_EQ(stream->Write(block.data(), 5000), 5000);
  EXPECT_EQ(stream->Write(block.data(), 5000), 5000);
  // Seeking past the 10000 written bytes and writing one byte grows the size to 20001 and fills
  // the bytes in between with zeros.
  EXPECT_EQ(stream->Seek(20000), 0);
  EXPECT_EQ(stream->Write("x", 1), 1);
  int size = 0;
  stream->GetSize(&size);
  EXPECT_EQ(size, 20001);
  std::vector<uint8_t> all = ReadAll(stream);
  ASSERT_EQ(all.size(), 20001u);
  // The second 5000-byte write landed directly after the first, at offset 5000.
  EXPECT_TRUE(std::equal(block.begin(), block.end(), all.begin() + 5000));
  EXPECT_EQ(all[15000], 0) << "a gap is zero";
  EXPECT_EQ(all[20000], 'x');

  // Reading to the end sets the end flag, which blocks writes until a seek below the end.
  EXPECT_EQ(stream->Write("y", 1), 0);
  EXPECT_EQ(stream->Seek(100), 0);
  EXPECT_EQ(stream->Write("y", 1), 1);
  uint8_t out[4];
  // Reading at the exact end returns 0, but unlike BinaryStream's short read it sets no error
  // flag.
  EXPECT_EQ(stream->Seek(20001), 0);
  EXPECT_EQ(stream->Read(out, 4), 0);
  EXPECT_EQ(stream->HasError(), 0);

  EXPECT_EQ(stream->Seek(0), 0);
  EXPECT_EQ(stream->Write32(0x01020304), 4);
  EXPECT_EQ(stream->Seek(0), 0);
  int value = 0;
  EXPECT_EQ(stream->Read32(&value), 4);
  EXPECT_EQ(value, 0x01020304);
  EXPECT_EQ(stream->Seek(0), 0);
  EXPECT_EQ(stream->Read(out, 4), 4);
  EXPECT_EQ(out[0], 4) << "lowest-order byte first";

  memory->SetData("abc", 3);
  stream->GetSize(&size);
  EXPECT_EQ(size, 3);
  // Unlike BinaryStream, a negative seek here returns 0; the transfers after it then move no
  // bytes.
  EXPECT_EQ(stream->Seek(-5), 0);
  EXPECT_EQ(stream->Write("z", 1), 0) << "a negative position writes nothing";
  EXPECT_EQ(stream->Read(out, 1), 0);
}

TEST_F(StreamsTest, BufferOperationsAndSerialForm) {
  Held<Buffer> buffer = MakeHeld<Buffer>(kTypeBuffer);
  EXPECT_EQ(buffer->GetData(), nullptr);
  EXPECT_EQ(buffer->Set(nullptr, 3), 1);
  EXPECT_EQ(buffer->Set("abc", 3), 0);
  EXPECT_EQ(buffer->Append("de", 2), 0);
  EXPECT_EQ(buffer->Append(nullptr, 0), 0);
  EXPECT_EQ(buffer->Append(nullptr, 1), 1);
  EXPECT_EQ(buffer->GetSize(), 5);
  EXPECT_EQ(buffer->Resize(7), 0);
  EXPECT_EQ(std::string(static_cast<char*>(buffer->GetData()), 7), std::string("abcde\0\0", 7));

  Held<MemoryStream> memory = MakeHeld<MemoryStream>(kTypeMemoryStream);
  Stream* stream = FacetOf<Stream>(memory.get());
  EXPECT_EQ(FacetOf<IO>(buffer.get())->WriteTo(stream, 0), 0);
  // The serial form is a four-byte size, lowest-order byte first, followed by the bytes. For 7
  // bytes that is 7, 0, 0, 0 and then the seven bytes, eleven in all.
  EXPECT_EQ(ReadAll(stream), (std::vector<uint8_t>{7, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0}));
  Held<Buffer> back = MakeHeld<Buffer>(kTypeBuffer);
  // Rewinds to the start of the serial form, because ReadFrom reads from the current position.
  stream->Seek(0);
  EXPECT_EQ(FacetOf<IO>(back.get())->ReadFrom(stream, 0), 0);
  EXPECT_EQ(FacetOf<Crunch>(back.get())->CompareTo(buffer.get()), 0);
  back->Resize(6);
  EXPECT_EQ(FacetOf<Crunch>(back.get())->CompareTo(buffer.get()), 1);
  EXPECT_EQ(buffer->Resize(0), 0);
  // Resizing to 0 drops the data, returning GetData to the null of a new Buffer.
  EXPECT_EQ(buffer->GetData(), nullptr);

  // A size field beyond the stream is refused without allocating it.
  const uint8_t hostile[] = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2};
  // The first four bytes are the size field, and it names far more than the two bytes that follow.
  memory->SetData(hostile, sizeof hostile);
  stream->Seek(0);
  EXPECT_EQ(FacetOf<IO>(back.get())->ReadFrom(stream, 0), 1);
}

}  // namespace
