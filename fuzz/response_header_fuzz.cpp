// What a server sends a range worker: the header helpers, the chunked
// decoder, HTTP dates, and (the same bytes as a partial file) the resume
// record reader. Nothing may crash, hang or read out of bounds; a chunked
// body fed whole and fed in pieces must decode alike.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "HttpDownloadUtil.h"
#include "ResumeRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const size_t end = httpdl::FindHeaderEnd(text);
  const std::string_view header = end == std::string_view::npos ? text : text.substr(0, end);
  int status = 0;
  if (httpdl::ParseStatus(header, &status)) (void)httpdl::IsInterimStatus(status);
  httpdl::ContentRange range;
  if (httpdl::ParseContentRange(header, &range)) {
    if (range.last < range.first || (range.totalKnown && range.last >= range.total)) __builtin_trap();
  }
  uint32_t start = 0;
  httpdl::ParseContentRangeStart(header, &start);
  std::string_view value;
  for (const char* name : {"Transfer-Encoding", "Content-Length", "ETag", "Last-Modified"}) {
    if (httpdl::FindHeaderValue(header, name, &value)) {
      int64_t seconds = 0;
      httpdl::ParseHttpDate(value, &seconds);
    }
  }

  // The body after the header, as a chunked body: whole and in pieces of
  // seven bytes give the same data.
  const std::string_view body = end == std::string_view::npos ? text : text.substr(end);
  httpdl::ChunkedDecoder whole, pieces;
  std::string a, b;
  const bool okWhole = whole.Feed(body.data(), body.size(), &a);
  bool okPieces = true;
  for (size_t at = 0; at < body.size() && okPieces; at += 7)
    okPieces = pieces.Feed(body.data() + at, std::min<size_t>(7, body.size() - at), &b);
  if (okWhole != okPieces || a != b || whole.Done() != pieces.Done()) __builtin_trap();

  // The same bytes as a temporary file with a resume record.
  resume::Record record;
  auto read = [&](uint64_t offset, void* buffer, uint32_t length) {
    if (offset > size || length > size - offset) return false;
    std::memcpy(buffer, data + offset, length);
    return true;
  };
  if (resume::ReadRecord(size, read, true, &record) == resume::RecordState::kValid) {
    std::vector<DownloadSegment> all, plan;
    for (const auto& list : record.lists) all.insert(all.end(), list.begin(), list.end());
    for (uint32_t threads = 1; threads <= 3; ++threads)
      for (uint32_t w = 0; w < threads; ++w) resume::PlanThreadSegments(all, threads, w, &plan);
  }
  return 0;
}
