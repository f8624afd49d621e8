/*
 * Turns the resume record into bytes and back. Text fields and little-endian integers sit at their
 * HttpTaskInfo offsets, after a header that holds the file size and finished base, and per-worker
 * segment lists follow. ReadRecord works back from the file's last length word and checks the
 * whole plan against the file size. PlanThreadSegments then shares the unfinished bytes of a
 * stored list among the workers.
 */
#include "ResumeRecord.h"

#include <algorithm>
#include <cstring>

namespace resume {
namespace {

// At most N - 1 characters are copied, stopping at the first NUL. A field with no NUL still loses
// its last byte, so the stored text always ends in a zero.
template <size_t N>
void PutText(uint8_t* out, const char (&field)[N]) {
  // Zero-filled to the width; the field's last byte is always 0.
  size_t n = 0;
  while (n + 1 < N && field[n] != '\0') ++n;
  std::memcpy(out, field, n);
  std::memset(out + n, 0, N - n);
}

template <size_t N>
void GetText(const uint8_t* in, char (&field)[N]) {
  // All N stored bytes are taken and the last one is forced to NUL, so a stored field with no
  // terminator cannot produce an unterminated string.
  std::memcpy(field, in, N);
  field[N - 1] = '\0';
}

}  // namespace

// Each member is written at its own offset within HttpTaskInfo, so the stored bytes follow the
// struct's layout. Any bytes between members are left as out already holds them.
void EncodeTaskInfo(const HttpTaskInfo& info, uint8_t* out, bool zeroPassword) {
  PutText(out + offsetof(HttpTaskInfo, host), info.host);
  PutText(out + offsetof(HttpTaskInfo, object), info.object);
  PutText(out + offsetof(HttpTaskInfo, target), info.target);
  PutU32(out + offsetof(HttpTaskInfo, port), info.port);
  PutText(out + offsetof(HttpTaskInfo, user), info.user);
  // EncodeHeader always passes true here, so a record written through it stores kUserSize zero
  // bytes in place of the password.
  if (zeroPassword)
    std::memset(out + offsetof(HttpTaskInfo, password), 0, kUserSize);
  else
    PutText(out + offsetof(HttpTaskInfo, password), info.password);
  PutU32(out + offsetof(HttpTaskInfo, threadCount), info.threadCount);
  PutU32(out + offsetof(HttpTaskInfo, singleConnection), info.singleConnection);
  PutU32(out + offsetof(HttpTaskInfo, logEnabled), info.logEnabled);
  PutText(out + offsetof(HttpTaskInfo, logPath), info.logPath);
}

void DecodeTaskInfo(const uint8_t* in, HttpTaskInfo* info) {
  GetText(in + offsetof(HttpTaskInfo, host), info->host);
  GetText(in + offsetof(HttpTaskInfo, object), info->object);
  GetText(in + offsetof(HttpTaskInfo, target), info->target);
  info->port = GetU32(in + offsetof(HttpTaskInfo, port));
  GetText(in + offsetof(HttpTaskInfo, user), info->user);
  GetText(in + offsetof(HttpTaskInfo, password), info->password);
  info->threadCount = GetU32(in + offsetof(HttpTaskInfo, threadCount));
  info->singleConnection = GetU32(in + offsetof(HttpTaskInfo, singleConnection));
  info->logEnabled = GetU32(in + offsetof(HttpTaskInfo, logEnabled));
  GetText(in + offsetof(HttpTaskInfo, logPath), info->logPath);
}

void EncodeHeader(uint32_t fileSize, uint32_t finishedBase, const HttpTaskInfo& info, uint8_t* out) {
  // Zeroing first makes bytes 4 to 7, and every gap between info members, zero.
  std::memset(out, 0, kHeaderSize);
  std::memcpy(out, "WMDF", 4);
  PutU32(out + 8, fileSize);
  PutU32(out + 12, finishedBase);
  EncodeTaskInfo(info, out + kInfoOffset, true);
}

bool HasMagic(const uint8_t* header) { return std::memcmp(header, "WMDF", 4) == 0; }

void EncodeSegments(const DownloadSegment* segments, uint32_t count, uint8_t* out) {
  for (uint32_t i = 0; i < count; ++i, out += kListEntrySize) {
    PutU32(out, segments[i].start);
    PutU32(out + 4, segments[i].length);
    PutU32(out + 8, segments[i].finished);
  }
}

void AppendSegmentList(const DownloadSegment* segments, uint32_t count, std::vector<uint8_t>* out) {
  size_t at = out->size();
  // The buffer grows by the 4-byte count plus 12 bytes per segment; for example, 3 segments add 40
  // bytes.
  out->resize(at + 4 + static_cast<size_t>(count) * kListEntrySize);
  PutU32(out->data() + at, count);
  EncodeSegments(segments, count, out->data() + at + 4);
}

RecordState ReadRecord(uint64_t fileLength, const ReadFn& read, bool withLists, Record* out) {
  if (fileLength < kMinRecordFile) return RecordState::kNone;
  uint8_t word[4];
  if (!read(fileLength - 4, word, 4)) return RecordState::kUnsupported;
  uint64_t length = GetU32(word);
  // L must cover at least the header and, with its own 4 bytes, fit inside the file. For example,
  // fileLength 10000 and L 2900 put the header at 10000 - 2904 = 7096.
  if (length < kHeaderSize || length + 4 > fileLength) return RecordState::kUnsupported;
  uint64_t headerAt = fileLength - (length + 4);
  std::vector<uint8_t> header(kHeaderSize);
  if (!read(headerAt, header.data(), kHeaderSize) || !HasMagic(header.data())) return RecordState::kUnsupported;
  out->fileSize = GetU32(header.data() + 8);
  out->finishedBase = GetU32(header.data() + 12);
  DecodeTaskInfo(header.data() + kInfoOffset, &out->info);
  out->lists.clear();
  if (!withLists) return RecordState::kValid;

  // The lists lie between the header and the length field the last four bytes
  // point back from; nothing may reach beyond it.
  uint64_t at = headerAt + kHeaderSize;
  const uint64_t end = headerAt + length;
  // A plan never has more workers than fit into the record.
  if (out->info.threadCount > (length - kHeaderSize) / 4) return RecordState::kUnsupported;
  std::vector<DownloadSegment> all;
  for (uint32_t t = 0; t < out->info.threadCount; ++t) {
    if (at + 4 > end || !read(at, word, 4)) return RecordState::kUnsupported;
    uint64_t count = GetU32(word);
    at += 4;
    // The size is compared with the space left rather than by adding it to at, so a huge count
    // cannot carry the position past end.
    if (count * kListEntrySize > end - at) return RecordState::kUnsupported;
    std::vector<uint8_t> raw(static_cast<size_t>(count) * kListEntrySize);
    if (count > 0 && !read(at, raw.data(), static_cast<uint32_t>(raw.size()))) return RecordState::kUnsupported;
    at += raw.size();
    std::vector<DownloadSegment> list(static_cast<size_t>(count));
    for (size_t i = 0; i < list.size(); ++i) {
      const uint8_t* p = raw.data() + i * kListEntrySize;
      DownloadSegment s{GetU32(p), GetU32(p + 4), GetU32(p + 8)};
      // Inside the file, and never more finished than it holds.
      if (static_cast<uint64_t>(s.start) + s.length > out->fileSize || s.finished > s.length)
        return RecordState::kUnsupported;
      list[i] = s;
      all.push_back(s);
    }
    out->lists.push_back(std::move(list));
  }
  // The current plan's own length field follows its lists: the last four
  // bytes may hold an older, longer plan's, never another value here.
  const uint64_t planLength = at - headerAt;
  // When the lists end short of L, the file's last word came from an older, longer plan. The
  // current plan's own length word must then sit directly after its lists and equal planLength.
  if (planLength != length) {
    if (planLength + 4 > length || !read(at, word, 4) || GetU32(word) != planLength) return RecordState::kUnsupported;
  }
  // The segments cover what the finished base does not, each byte once: no
  // two overlap, and together with the base they make up the file.
  std::sort(all.begin(), all.end(),
            [](const DownloadSegment& a, const DownloadSegment& b) { return a.start < b.start; });
  // Zero-length segments are skipped, and each remaining segment, in start order, may not begin
  // before the previous one ends. For example, base 100 with segments of 50 and 350 bytes gives
  // 500, which must equal fileSize.
  uint64_t covered = out->finishedBase;
  uint64_t reached = 0;
  for (const DownloadSegment& s : all) {
    if (s.length == 0) continue;
    if (s.start < reached) return RecordState::kUnsupported;
    reached = static_cast<uint64_t>(s.start) + s.length;
    covered += s.length;
  }
  if (covered != out->fileSize) return RecordState::kUnsupported;
  return RecordState::kValid;
}

// Each entry is cut to its unfinished tail, with finished clamped to the length. For example, with
// 5 segments and 2 threads, whole is 4: segments 0 and 2 go to worker 0, segments 1 and 3 to
// worker 1, and segment 4 is split between them.
uint32_t PlanThreadSegments(const std::vector<DownloadSegment>& list, uint32_t threads, uint32_t w,
                            std::vector<DownloadSegment>* out) {
  out->clear();
  // No threads, or a worker index out of range, gives an empty plan.
  if (threads == 0 || w >= threads) return 0;
  const size_t n = list.size();
  const size_t whole = n / threads * threads;
  for (size_t k = 0; k < n; ++k) {
    const DownloadSegment& s = list[k];
    uint32_t finished = s.finished < s.length ? s.finished : s.length;
    uint32_t pos = s.start + finished;
    uint32_t rest = s.length - finished;
    if (k < whole) {
      if (k % threads == w) out->push_back({pos, rest, 0});
    } else {
      // For example, rest 10 over 3 threads gives part 3. Workers 0 and 1 take 3 bytes at pos and
      // pos + 3, and worker 2 takes 4 bytes at pos + 6. Every planned segment starts with finished
      // 0.
      uint32_t part = rest / threads;
      uint32_t length = w == threads - 1 ? rest - (threads - 1) * part : part;
      out->push_back({pos + w * part, length, 0});
    }
  }
  return static_cast<uint32_t>(out->size());
}

}  // namespace resume
