// Text and range helpers of the download engine: URL splitting, the range
// request of the segment workers, response header parsing, log file names
// and the stream task's range merge. No I/O here.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "HttpDownloadDefs.h"

namespace httpdl {

// Copies text into a fixed field (NUL-terminated, zero-filled). False, and
// the field untouched, when the text does not fit (width - 1 characters).
template <size_t N>
bool CopyField(char (&field)[N], std::string_view text) {
  if (text.size() >= N) return false;
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size());
  return true;
}

// Length of a fixed field's text; N when it holds no NUL (an unusable field).
template <size_t N>
size_t FieldLength(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return n;
}

// The text of a fixed field, up to its NUL (the whole field when it has none).
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return std::string_view(field, FieldLength(field));
}

// Equal but for ASCII letter case.
bool EqualsNoCase(std::string_view a, std::string_view b);

// Splits "http://host[:port]/object". A leading "http://" (any letter case) is
// skipped; any other scheme stays part of the host. Results: 0,
// kHttpErrNoUrl, kHttpErrNoHost, kHttpErrNoObject, or kHttpErrTextTooLong
// when the host or object exceed 1023 characters or the port text 127.
int32_t SplitUrl(const char* url, std::string* host, std::string* portText, std::string* object);
// The port of a split URL: atol of the text when above 0, else the default.
uint32_t UrlPort(const std::string& portText, uint32_t defaultPort);

// The request line block a segment worker sends for bytes [from, to]; "to"
// is the first byte after the segment, as the workers have always asked.
std::string RangeLine(uint32_t from, uint32_t to);  // "Range: bytes=a-b"
std::string BuildRangeRequest(std::string_view host, std::string_view object, uint32_t from, uint32_t to);

// Response header parsing. FindHeaderEnd gives the length of the header with
// its blank line, or npos while it is incomplete.
size_t FindHeaderEnd(std::string_view data);
// The status after "HTTP/x.y"; false when there is none that can be read.
bool ParseStatus(std::string_view header, int* status);
// The first byte of "Content-Range: bytes a-b/c"; false when absent or unreadable.
bool ParseContentRangeStart(std::string_view header, uint32_t* start);
// "Content-Range: bytes a-b/c" whole: c may be "*" (total unknown).
struct ContentRange {
  uint64_t first = 0, last = 0;
  uint64_t total = 0;
  bool totalKnown = false;
};
bool ParseContentRange(std::string_view header, ContentRange* range);
// The value of the first header field of that name (any letter case), blanks
// around it removed; false when the header has none.
bool FindHeaderValue(std::string_view header, std::string_view name, std::string_view* value);
// 1xx answers other than 101 precede the real answer and carry no body.
inline bool IsInterimStatus(int status) { return status >= 100 && status < 200 && status != 101; }
// An HTTP date (IMF-fixdate, and the obsolete RFC 850 and asctime forms) as
// seconds since 1970-01-01 UTC.
bool ParseHttpDate(std::string_view text, int64_t* unixSeconds);

// Decodes a body sent with "Transfer-Encoding: chunked": Feed takes the raw
// bytes as they arrive and appends the data bytes to out. Chunk extensions
// and trailer fields are skipped. A framing error makes Feed return false
// and the decoder stays failed; Done() is true once the last chunk and the
// trailer have been read (bytes after that are ignored).
class ChunkedDecoder {
 public:
  bool Feed(const char* data, size_t size, std::string* out);
  bool Done() const { return state_ == State::kDone; }
  bool Failed() const { return state_ == State::kFailed; }

 private:
  bool Fail() {
    state_ = State::kFailed;
    return false;
  }

  enum class State { kSize, kSizeExtension, kSizeLf, kData, kDataCr, kDataLf, kTrailerLine, kTrailerLf, kDone, kFailed };
  State state_ = State::kSize;
  uint64_t remaining_ = 0;
  size_t sizeDigits_ = 0;
  size_t lineLength_ = 0;  // of the current trailer line
  bool quoted_ = false;     // inside a quoted string of a chunk extension
  size_t extensionLength_ = 0;
};

// The per-task log name: "_" + id inserted before the extension of the last
// path component, or "_" + id + ".txt" appended when it has none.
std::string TaskLogFileName(std::string_view logPath, int32_t taskId);

// Merges request r into the range list, which covers the whole resource in
// order; r takes its finished count from the ranges it overlaps. Returns the
// index r got (its record slot).
uint32_t MergeRequestRange(std::vector<DownloadSegment>* list, DownloadSegment* r);

}  // namespace httpdl
