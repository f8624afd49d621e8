// The resume record: its byte layout, its reading and the segment plan.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "HttpDownloadUtil.h"
#include "ResumeRecord.h"

namespace {

// Fills every field so the header test sees each one at its offset.
HttpTaskInfo SampleInfo() {
  HttpTaskInfo info{};
  httpdl::CopyField(info.host, "updates.example.org");
  httpdl::CopyField(info.object, "/kovupdate/engine.bin?v=2");
  httpdl::CopyField(info.target, "C:\\windows\\system32\\engine.bin");
  info.port = 8080;
  httpdl::CopyField(info.user, "anna");
  httpdl::CopyField(info.password, "secret");
  info.threadCount = 2;
  info.singleConnection = 0;
  info.logEnabled = 1;
  httpdl::CopyField(info.logPath, "C:\\HttpLog.txt");
  return info;
}

void PutText(std::vector<uint8_t>& v, size_t at, const char* text) {
  std::memcpy(v.data() + at, text, std::strlen(text));
}
// Writes x little-endian, least significant byte first, matching the expected layout.
void PutWord(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (size_t i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// The header as a reader on any platform must find it, built byte by byte.
TEST(ResumeRecord, HeaderHasTheGoldenLayout) {
  // 2856 bytes: magic at 0, file size at 8, finished base at 12, then the task info from 16, where
  // host and object take 1024 bytes each, target 260, port, user and password 128 each, three
  // words and a 260-byte log path.
  std::vector<uint8_t> expected(2856, 0);
  PutText(expected, 0, "WMDF");
  PutWord(expected, 8, 0x00123456);
  PutWord(expected, 12, 7000);
  PutText(expected, 16, "updates.example.org");
  PutText(expected, 16 + 1024, "/kovupdate/engine.bin?v=2");
  PutText(expected, 16 + 2048, "C:\\windows\\system32\\engine.bin");
  PutWord(expected, 16 + 2308, 8080);
  PutText(expected, 16 + 2312, "anna");
  // the password (16 + 2440, 128 bytes) stays zero
  PutWord(expected, 16 + 2568, 2);
  PutWord(expected, 16 + 2572, 0);
  PutWord(expected, 16 + 2576, 1);
  PutText(expected, 16 + 2580, "C:\\HttpLog.txt");

  HttpTaskInfo info = SampleInfo();
  // Host text is 19 characters with its NUL at 19, so bytes 20 to 27 must still come out zero.
  std::memset(info.host + 20, 'x', 8);  // bytes behind the text's NUL are not stored
  // Filled with 0xEE so any byte the encoder skips would differ from the expected zeros.
  std::vector<uint8_t> header(2856, 0xEE);
  resume::EncodeHeader(0x00123456, 7000, info, header.data());
  EXPECT_EQ(header, expected);

  // The password set in SampleInfo is not written into the header, so it decodes as empty.
  HttpTaskInfo back{};
  resume::DecodeTaskInfo(header.data() + 16, &back);
  EXPECT_STREQ(back.host, "updates.example.org");
  EXPECT_STREQ(back.object, "/kovupdate/engine.bin?v=2");
  EXPECT_EQ(back.port, 8080u);
  EXPECT_STREQ(back.password, "");
  EXPECT_EQ(back.threadCount, 2u);
  EXPECT_STREQ(back.logPath, "C:\\HttpLog.txt");
}

// A list is a 32-bit count followed by three little-endian words per segment: start, length and
// finished; 5000 is 0x1388 and 4096 is 0x1000.
TEST(ResumeRecord, SegmentListLayout) {
  const DownloadSegment segments[] = {{0, 5000, 4096}, {5000, 0x01020304, 1}};
  std::vector<uint8_t> bytes;
  resume::AppendSegmentList(segments, 2, &bytes);
  const std::vector<uint8_t> expected = {2, 0, 0, 0,                                            // count
                                         0, 0, 0, 0, 0x88, 0x13, 0, 0, 0, 0x10, 0, 0,           // {0, 5000, 4096}
                                         0x88, 0x13, 0, 0, 4, 3, 2, 1, 1, 0, 0, 0};             // {5000, ..., 1}
  EXPECT_EQ(bytes, expected);
}

// A temporary file in memory: resource bytes, then the record.
struct MemoryFile {
  // The resource bytes, the record header, the segment lists and a trailing length word, as one
  // file.
  std::vector<uint8_t> bytes;
  // The returned reader captures this, so it may only be called while the MemoryFile lives; a read
  // past the end returns false.
  resume::ReadFn Reader() const {
    return [this](uint64_t offset, void* buffer, uint32_t size) {
      if (offset + size > bytes.size()) return false;
      std::memcpy(buffer, bytes.data() + offset, size);
      return true;
    };
  }
  // Grows the buffer only when needed, so a shorter record written later leaves the older tail in
  // place.
  void WriteAt(size_t at, const std::vector<uint8_t>& data) {
    if (bytes.size() < at + data.size()) bytes.resize(at + data.size());
    std::memcpy(bytes.data() + at, data.data(), data.size());
  }
  // Writes the record for a plan the way the task does.
  void WriteRecord(uint32_t fileSize, uint32_t finishedBase, HttpTaskInfo info,
                   const std::vector<std::vector<DownloadSegment>>& lists) {
    // The thread count always equals the number of lists written.
    info.threadCount = static_cast<uint32_t>(lists.size());
    std::vector<uint8_t> header(resume::kHeaderSize);
    resume::EncodeHeader(fileSize, finishedBase, info, header.data());
    // The header sits right after the resource bytes, at offset fileSize.
    WriteAt(fileSize, header);
    std::vector<uint8_t> listBytes;
    for (auto& list : lists) resume::AppendSegmentList(list.data(), static_cast<uint32_t>(list.size()), &listBytes);
    WriteAt(fileSize + resume::kHeaderSize, listBytes);
    // The length word holds header plus lists and goes right after them.
    uint32_t length = resume::kHeaderSize + static_cast<uint32_t>(listBytes.size());
    std::vector<uint8_t> word(4);
    resume::PutU32(word.data(), length);
    WriteAt(fileSize + length, word);
  }
};

TEST(ResumeRecord, ReadsWhatWasWrittenAndSurvivesAShorterPlan) {
  MemoryFile file;
  file.bytes.resize(10000);
  HttpTaskInfo info = SampleInfo();
  // Two lists of two segments take 2856 + 2 × 28 = 2912 bytes, so the length word sits at 12912
  // and the file ends at 12916.
  file.WriteRecord(10000, 0, info, {{{0, 2500, 2500}, {5000, 2500, 100}}, {{2500, 2500, 7}, {7500, 2500, 0}}});
  resume::Record record;
  ASSERT_EQ(resume::ReadRecord(file.bytes.size(), file.Reader(), true, &record), resume::RecordState::kValid);
  EXPECT_EQ(record.fileSize, 10000u);
  ASSERT_EQ(record.lists.size(), 2u);
  EXPECT_EQ(record.lists[1][0].finished, 7u);

  // A later plan with fewer segments: its length field lies before the end,
  // the last four bytes keep the earlier length, and the reader still finds
  // the header at the file size.
  const size_t before = file.bytes.size();
  // One list of one segment gives a length of 2872, written at 12872, while bytes 12912 to 12915
  // still hold 2912; base 7507 plus the 2493 bytes left reaches the file size of 10000.
  file.WriteRecord(10000, 7507, info, {{{2507, 2493, 0}}});
  EXPECT_EQ(file.bytes.size(), before);
  ASSERT_EQ(resume::ReadRecord(file.bytes.size(), file.Reader(), true, &record), resume::RecordState::kValid);
  EXPECT_EQ(record.finishedBase, 7507u);
  ASSERT_EQ(record.lists.size(), 1u);
  ASSERT_EQ(record.lists[0].size(), 1u);
  EXPECT_EQ(record.lists[0][0].start, 2507u);
}

TEST(ResumeRecord, DamagedRecordsAreNotRead) {
  HttpTaskInfo info = SampleInfo();
  resume::Record record;
  MemoryFile tooShort;
  // 2860 zero bytes hold no record at all, which reads as kNone, not kUnsupported.
  tooShort.bytes.resize(2860);
  EXPECT_EQ(resume::ReadRecord(2860, tooShort.Reader(), true, &record), resume::RecordState::kNone);

  // The good record has one segment, so its length is 2872 and the file ends at 6876.
  MemoryFile good;
  good.bytes.resize(4000);
  good.WriteRecord(4000, 0, info, {{{0, 4000, 10}}});
  ASSERT_EQ(resume::ReadRecord(good.bytes.size(), good.Reader(), true, &record), resume::RecordState::kValid);

  // Each case changes one word: the magic, the trailing length, the list count, the first
  // segment's length at 4000 + 2856 + 8 (0 + 4001 passes 4000), or the thread count at 4000 + 16 +
  // 2568.
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"magic", 4000, 0x46444D58},                                 // "XMDF"
      {"length larger than the file", good.bytes.size() - 4, 0x7FFFFFFF},
      {"length below a header", good.bytes.size() - 4, 100},
      {"count beyond the record", 4000 + 2856, 1000000},
      {"segment beyond the file size", 4000 + 2856 + 4 + 4, 4001},
      {"thread count beyond the lists", 4000 + 16 + 2568, 2},
  };
  for (const Case& c : cases) {
    // A copy of the good file, so each damage is tested alone.
    MemoryFile bad = good;
    resume::PutU32(bad.bytes.data() + c.at, c.value);
    EXPECT_EQ(resume::ReadRecord(bad.bytes.size(), bad.Reader(), true, &record), resume::RecordState::kUnsupported)
        << c.what;
  }

  // Records that read whole but describe bytes that cannot be: each would
  // make a resumed file wrong.
  struct PlanDamage {
    const char* what;
    uint32_t base;
    std::vector<std::vector<DownloadSegment>> lists;
  } plans[] = {
      {"finished above its segment", 0, {{{0, 4000, 4100}}}},
      {"overlapping segments", 0, {{{0, 2500, 0}}, {{2000, 2000, 0}}}},
      {"a gap no one fetches", 0, {{{0, 2000, 0}}, {{2500, 1500, 0}}}},
      {"base and segments beyond the file", 100, {{{0, 4000, 0}}}},
      {"base and segments short of the file", 0, {{{0, 3999, 0}}}},
  };
  // Each plan breaks one rule: finished at most the segment length, no overlaps, no gaps, and base
  // plus segment lengths equal to the file size.
  for (const PlanDamage& p : plans) {
    MemoryFile bad;
    bad.bytes.resize(4000);
    bad.WriteRecord(4000, p.base, info, p.lists);
    EXPECT_EQ(resume::ReadRecord(bad.bytes.size(), bad.Reader(), true, &record), resume::RecordState::kUnsupported)
        << p.what;
  }
  // Zero-length segments of a re-plan take no room.
  MemoryFile replanned;
  replanned.bytes.resize(4000);
  // Base 1000 plus 3000 left makes 4000; the empty segment at 1000 counts as neither overlap nor
  // gap.
  replanned.WriteRecord(4000, 1000, info, {{{1000, 0, 0}, {1000, 3000, 5}}});
  EXPECT_EQ(resume::ReadRecord(replanned.bytes.size(), replanned.Reader(), true, &record),
            resume::RecordState::kValid);

  // A shorter plan whose own length field was damaged: the lists end where
  // the field is not.
  MemoryFile stale;
  stale.bytes.resize(4000);
  stale.WriteRecord(4000, 0, info, {{{0, 2000, 0}, {2000, 2000, 0}}});
  stale.WriteRecord(4000, 2000, info, {{{2000, 2000, 0}}});
  ASSERT_EQ(resume::ReadRecord(stale.bytes.size(), stale.Reader(), true, &record), resume::RecordState::kValid);
  // Offset 4000 + 2856 + 16 is the second record's own length word, just after its one 16-byte
  // list.
  resume::PutU32(stale.bytes.data() + 4000 + 2856 + 16, 9999);
  EXPECT_EQ(resume::ReadRecord(stale.bytes.size(), stale.Reader(), true, &record), resume::RecordState::kUnsupported);
}

// One row: the recorded segments, the worker count, and the segments each worker should get.
struct PlanCase {
  const char* what;
  std::vector<DownloadSegment> list;
  uint32_t threads;
  std::vector<std::vector<DownloadSegment>> expected;  // per worker
};

// Each output segment starts at start plus finished, with finished zero; one segment is split
// evenly with the remainder last, as 10000 over three gives 3333, 3333 and 3334.
TEST(ResumeRecord, PlanSharesTheMissingRanges) {
  const PlanCase cases[] = {
      {"new file, one worker", {{0, 10000, 0}}, 1, {{{0, 10000, 0}}}},
      {"new file, three workers", {{0, 10000, 0}}, 3, {{{0, 3333, 0}}, {{3333, 3333, 0}}, {{6666, 3334, 0}}}},
      {"resumed: a full segment stays as a zero-length one",
       {{0, 5000, 5000}, {5000, 5000, 1200}},
       2,
       {{{5000, 0, 0}}, {{6200, 3800, 0}}}},
      {"five segments, two workers",
       {{0, 100, 10}, {100, 100, 0}, {200, 100, 50}, {300, 100, 0}, {400, 100, 20}},
       2,
       {{{10, 90, 0}, {250, 50, 0}, {420, 40, 0}}, {{100, 100, 0}, {300, 100, 0}, {460, 40, 0}}}},
      {"less left than workers", {{0, 10, 9}}, 2, {{{9, 0, 0}}, {{9, 1, 0}}}},
  };
  for (const PlanCase& c : cases) {
    for (uint32_t w = 0; w < c.threads; ++w) {
      std::vector<DownloadSegment> out;
      // With five segments and two workers, the first four go to workers 0 and 1 in turn and the
      // fifth's 80 missing bytes from 420 are halved between them.
      uint32_t n = resume::PlanThreadSegments(c.list, c.threads, w, &out);
      ASSERT_EQ(n, c.expected[w].size()) << c.what << ", worker " << w;
      for (size_t k = 0; k < n; ++k) {
        EXPECT_EQ(out[k].start, c.expected[w][k].start) << c.what << ", worker " << w << ", segment " << k;
        EXPECT_EQ(out[k].length, c.expected[w][k].length) << c.what << ", worker " << w << ", segment " << k;
        EXPECT_EQ(out[k].finished, 0u);
      }
    }
  }
}

}  // namespace
