// The resume record kept at the end of a task's temporary file, and the rule
// that shares the missing ranges among workers.
//
// Layout behind the resource bytes (offsets from fileSize):
//   0     8     "WMDF" and four zero bytes
//   8     4     file size
//   12    4     finishedBase (bytes finished before the current plan)
//   16    2840  HttpTaskInfo, password zeroed
//   2856  ...   per worker: count n, then n DownloadSegment records
//   L     4     L = 2856 + sum(4 + 12 n)
// A reader takes L from the last four bytes of the file (an earlier, longer
// plan may have left its larger L there) and finds the header L + 4 bytes
// before the end. Integers are 32-bit little-endian.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "HttpDownloadDefs.h"

namespace resume {

constexpr uint32_t kHeaderSize = 2856;     // magic, size, finishedBase, HttpTaskInfo
constexpr uint32_t kInfoOffset = 16;
constexpr uint32_t kMinRecordFile = 2861;  // a file this long or longer may hold a record
constexpr uint32_t kListEntrySize = 12;
constexpr uint32_t kStreamSlotSize = 16;   // count 1 and one segment

inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// HttpTaskInfo <-> its 2840 stored bytes.
void EncodeTaskInfo(const HttpTaskInfo& info, uint8_t* out, bool zeroPassword);
void DecodeTaskInfo(const uint8_t* in, HttpTaskInfo* info);

// The 2856-byte header.
void EncodeHeader(uint32_t fileSize, uint32_t finishedBase, const HttpTaskInfo& info, uint8_t* out);
bool HasMagic(const uint8_t* header);

// A segment list as stored: count, then the segments; appended to out.
void AppendSegmentList(const DownloadSegment* segments, uint32_t count, std::vector<uint8_t>* out);
// Only the segments (12 bytes each), at out (which holds 12 * count bytes).
void EncodeSegments(const DownloadSegment* segments, uint32_t count, uint8_t* out);

// Reads `size` bytes at `offset`; false unless all of them were read.
using ReadFn = std::function<bool(uint64_t offset, void* buffer, uint32_t size)>;

enum class RecordState {
  kNone,         // too short to hold a record
  kUnsupported,  // no "WMDF" header where the length points, or a record that cannot be read whole
  kValid,
};

struct Record {
  uint32_t fileSize = 0;
  uint32_t finishedBase = 0;
  HttpTaskInfo info{};
  std::vector<std::vector<DownloadSegment>> lists;  // one per stored worker
};

// Reads the header only (withLists false) or the header and the worker lists.
// With the lists the whole record is checked, and anything it shows to be
// wrong makes it unsupported: a worker count that cannot fit, a segment
// outside the file or with more finished than its length, overlapping
// segments, segments and finished base that do not make up the file exactly,
// or a plan whose own length field is not where its lists end.
RecordState ReadRecord(uint64_t fileLength, const ReadFn& read, bool withLists, Record* out);

// The segments worker w (of threads) receives from the plan; returns their
// number. The first (n / T) * T segments go whole to worker k mod T, each of
// the last n mod T is split in T parts, the last part taking the remainder.
uint32_t PlanThreadSegments(const std::vector<DownloadSegment>& list, uint32_t threads, uint32_t w,
                            std::vector<DownloadSegment>* out);

}  // namespace resume
