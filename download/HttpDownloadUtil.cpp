/*
 * Text and range helpers for the download workers. They split a URL into host, port and object,
 * build a range GET, and read a raw response header: its end, status code, named fields,
 * Content-Range and HTTP dates. They also decode a chunked body, name a per-task log file and
 * merge a requested range into a segment list. The header readers take the header text up to the
 * blank line that FindHeaderEnd locates. ChunkedDecoder keeps its state between Feed calls, so a
 * body can be fed in pieces of any size.
 */
#include "HttpDownloadUtil.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace httpdl {

// ASCII comparison without regard to case; texts of different lengths never match.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

namespace {

// Reads an unsigned decimal number at *pos (after optional blanks).
bool ReadNumber(std::string_view text, size_t* pos, uint64_t* value) {
  // Takes at most 18 digits, so the value always fits in 64 bits; *pos is left after the last
  // digit read and is untouched on failure.
  size_t i = *pos;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t first = i;
  uint64_t v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 18) v = v * 10 + static_cast<uint64_t>(text[i++] - '0');
  if (i == first) return false;
  *pos = i;
  *value = v;
  return true;
}

}  // namespace

int32_t SplitUrl(const char* url, std::string* host, std::string* portText, std::string* object) {
  if (!url || !*url) return kHttpErrNoUrl;
  if (!host || !portText || !object) return kHttpErrNullOutput;
  std::string_view rest(url);
  if (rest.size() >= 7 && EqualsNoCase(rest.substr(0, 7), "Http://")) rest.remove_prefix(7);

  size_t slash = rest.find('/');
  std::string_view hostPart = rest.substr(0, slash);
  if (hostPart.empty()) return kHttpErrNoHost;
  std::string_view portPart;
  // The last colon splits off the port; a colon in the first position is kept as part of the host.
  if (hostPart.find(':') != std::string_view::npos) {
    size_t colon = hostPart.rfind(':');
    if (colon > 0) {
      portPart = hostPart.substr(colon + 1);
      hostPart = hostPart.substr(0, colon);
    }
  }
  // A URL with a host but no "/" is rejected, so the object always begins with "/".
  if (slash == std::string_view::npos) return kHttpErrNoObject;
  std::string_view objectPart = rest.substr(slash);
  if (hostPart.size() >= kHostSize || objectPart.size() >= kObjectSize || portPart.size() >= kPortTextSize)
    return kHttpErrTextTooLong;
  host->assign(hostPart);
  portText->assign(portPart);
  object->assign(objectPart);
  return kHttpOk;
}

uint32_t UrlPort(const std::string& portText, uint32_t defaultPort) {
  // Empty, non-numeric or non-positive text falls back to defaultPort.
  long port = portText.empty() ? 0 : std::atol(portText.c_str());
  return port > 0 ? static_cast<uint32_t>(port) : defaultPort;
}

// Both ends are inclusive byte offsets: from 0 to 99 asks for 100 bytes.
std::string RangeLine(uint32_t from, uint32_t to) {
  return "Range: bytes=" + std::to_string(from) + "-" + std::to_string(to);
}

std::string BuildRangeRequest(std::string_view host, std::string_view object, uint32_t from, uint32_t to) {
  std::string r;
  // The 96 extra bytes cover the fixed text and the two numbers, so the appends need no further
  // allocation.
  r.reserve(host.size() + object.size() + 96);
  r.append("GET ").append(object).append(" HTTP/1.1\r\n");
  r.append("Host:").append(host).append("\r\n");
  r.append("Accept:*/*\r\n");
  r.append(RangeLine(from, to)).append("\r\n");
  r.append("Conection:Keep-Alive\r\n");
  r.append("\r\n");
  return r;
}

// Returns the length of the header including its closing blank line, which is also the offset
// where the body starts in the same buffer.
size_t FindHeaderEnd(std::string_view data) {
  size_t at = data.find("\r\n\r\n");
  return at == std::string_view::npos ? std::string_view::npos : at + 4;
}

bool ParseStatus(std::string_view header, int* status) {
  // The status line is found by "HTTP/", a version of digits and dots, a blank, and a code of at
  // most three digits.
  size_t at = header.find("HTTP/");
  if (at == std::string_view::npos) return false;
  size_t i = at + 5;
  // The version: digits and dots.
  size_t first = i;
  while (i < header.size() && ((header[i] >= '0' && header[i] <= '9') || header[i] == '.')) ++i;
  if (i == first) return false;
  if (i >= header.size() || (header[i] != ' ' && header[i] != '\t')) return false;
  uint64_t value = 0;
  if (!ReadNumber(header, &i, &value) || value > 999) return false;
  *status = static_cast<int>(value);
  return true;
}

bool FindHeaderValue(std::string_view header, std::string_view name, std::string_view* value) {
  // The status line is skipped: fields begin on the following lines.
  size_t lineStart = header.find("\r\n");
  // With no line break, the header is a status line only and no field can match.
  lineStart = lineStart == std::string_view::npos ? header.size() : lineStart + 2;
  while (lineStart < header.size()) {
    size_t lineEnd = header.find("\r\n", lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = header.size();
    std::string_view line = header.substr(lineStart, lineEnd - lineStart);
    // The name must be followed directly by ':' and is matched without regard to case; the first
    // such line wins, and the value is trimmed of blanks and tabs at both ends.
    if (line.size() > name.size() && line[name.size()] == ':' && EqualsNoCase(line.substr(0, name.size()), name)) {
      std::string_view v = line.substr(name.size() + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      *value = v;
      return true;
    }
    lineStart = lineEnd + 2;
  }
  return false;
}

// Parses "bytes 0-99/1000" into first 0, last 99, total 1000; a total of "*" marks the total as
// unknown. A range with last below first, or last not below the total, is rejected.
bool ParseContentRange(std::string_view header, ContentRange* range) {
  std::string_view value;
  if (!FindHeaderValue(header, "Content-Range", &value)) return false;
  if (value.size() < 5 || !EqualsNoCase(value.substr(0, 5), "bytes")) return false;
  size_t i = 5;
  ContentRange r;
  if (!ReadNumber(value, &i, &r.first) || i >= value.size() || value[i] != '-') return false;
  ++i;
  if (!ReadNumber(value, &i, &r.last) || i >= value.size() || value[i] != '/' || r.last < r.first) return false;
  ++i;
  if (i < value.size() && value[i] == '*' && i + 1 == value.size()) {
    r.totalKnown = false;
  } else {
    if (!ReadNumber(value, &i, &r.total) || i != value.size() || r.last >= r.total) return false;
    r.totalKnown = true;
  }
  *range = r;
  return true;
}

bool ParseContentRangeStart(std::string_view header, uint32_t* start) {
  ContentRange range;
  // Starts beyond 32 bits are rejected because segment offsets are 32-bit.
  if (!ParseContentRange(header, &range) || range.first > 0xFFFFFFFFu) return false;
  *start = static_cast<uint32_t>(range.first);
  return true;
}

bool ParseHttpDate(std::string_view text, int64_t* unixSeconds) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  // Tokens: words and numbers, with ",", "-", ":" and blanks as separators.
  std::vector<std::string_view> tokens;
  size_t i = 0;
  // At most ten tokens are collected; any further text is ignored.
  while (i < text.size() && tokens.size() < 10) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '-' || text[i] == ':')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != ',' && text[i] != '-' && text[i] != ':') ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  // Only unsigned numbers of one to four digits are accepted.
  auto number = [](std::string_view t, int64_t* v) {
    if (t.empty() || t.size() > 4) return false;
    int64_t n = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    *v = n;
    return true;
  };
  auto month = [&](std::string_view t, int64_t* m) {
    if (t.size() != 3) return false;
    for (int k = 0; k < 12; ++k)
      if (EqualsNoCase(t, kMonths[k])) {
        *m = k + 1;
        return true;
      }
    return false;
  };
  // IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT" and RFC 850
  // "Sunday, 06-Nov-94 08:49:37 GMT": weekday day month year h m s GMT.
  // asctime "Sun Nov  6 08:49:37 1994": weekday month day h m s year.
  int64_t day = 0, mon = 0, year = 0, h = 0, m = 0, sec = 0;
  bool ok = false;
  if (tokens.size() == 8 && EqualsNoCase(tokens[7], "GMT")) {
    ok = number(tokens[1], &day) && month(tokens[2], &mon) && number(tokens[3], &year) && number(tokens[4], &h) &&
         number(tokens[5], &m) && number(tokens[6], &sec);
    // A two-digit year in the RFC 850 form maps 70 to 99 onto the 1900s and 00 to 69 onto the
    // 2000s.
    if (ok && tokens[3].size() == 2) year += year < 70 ? 2000 : 1900;
  } else if (tokens.size() == 7) {
    ok = month(tokens[1], &mon) && number(tokens[2], &day) && number(tokens[3], &h) && number(tokens[4], &m) &&
         number(tokens[5], &sec) && number(tokens[6], &year) && tokens[6].size() == 4;
  }
  // A second of 60 is let through for a leap second; years before 1970 are refused.
  if (!ok || day < 1 || day > 31 || h > 23 || m > 59 || sec > 60 || year < 1970) return false;
  // Days since 1970-01-01 of a civil date.
  const int64_t y = year - (mon <= 2 ? 1 : 0);
  const int64_t era = y / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (mon + (mon > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  *unixSeconds = days * 86400 + h * 3600 + m * 60 + sec;
  return true;
}

bool ChunkedDecoder::Feed(const char* data, size_t size, std::string* out) {
  // Limits that no honest server comes near: a size of 16 hex digits, an
  // extension or a trailer line of 8 KiB.
  constexpr size_t kMaxLine = 8192;
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    switch (state_) {
      case State::kSize: {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit >= 0) {
          // At most 15 hex digits are accepted, so remaining_ never exceeds 60 bits and cannot
          // overflow.
          if (++sizeDigits_ > 15) return Fail();
          remaining_ = remaining_ * 16 + static_cast<uint64_t>(digit);
        } else if (sizeDigits_ == 0) {
          return Fail();
        } else if (c == ';' || c == ' ' || c == '\t') {
          state_ = State::kSizeExtension;
          quoted_ = false;
          extensionLength_ = 0;
        } else if (c == '\r') {
          state_ = State::kSizeLf;
        } else {
          return Fail();
        }
        break;
      }
      case State::kSizeExtension:
        if (++extensionLength_ > kMaxLine) return Fail();
        if (c == '"') quoted_ = !quoted_;
        else if (c == '\r' && !quoted_) state_ = State::kSizeLf;
        else if (c == '\n') return Fail();
        break;
      case State::kSizeLf:
        if (c != '\n') return Fail();
        sizeDigits_ = 0;
        // A zero size is the last chunk; the trailer lines come next.
        if (remaining_ == 0) {
          state_ = State::kTrailerLine;
          lineLength_ = 0;
        } else {
          state_ = State::kData;
        }
        break;
      case State::kData: {
        // Copies as much of the chunk as this call holds. The step back by one offsets the loop's
        // increment; for example 10 bytes left in the chunk and 4 in the buffer copy 4 and keep
        // the state for the next Feed.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, size - i));
        out->append(data + i, take);
        remaining_ -= take;
        i += take - 1;
        if (remaining_ == 0) state_ = State::kDataCr;
        break;
      }
      case State::kDataCr:
        if (c != '\r') return Fail();
        state_ = State::kDataLf;
        break;
      case State::kDataLf:
        if (c != '\n') return Fail();
        state_ = State::kSize;
        break;
      case State::kTrailerLine:
        if (c == '\r') state_ = State::kTrailerLf;
        else if (c == '\n' || ++lineLength_ > kMaxLine) return Fail();
        break;
      case State::kTrailerLf:
        if (c != '\n') return Fail();
        // An empty line ends the trailer; a field line is skipped.
        if (lineLength_ == 0) {
          state_ = State::kDone;
          return true;
        }
        lineLength_ = 0;
        state_ = State::kTrailerLine;
        break;
      case State::kDone:
        return true;
      case State::kFailed:
        return false;
    }
  }
  // True also when the input ends mid-chunk: the decoder then waits for more bytes rather than
  // failing.
  return state_ != State::kFailed;
}


std::string TaskLogFileName(std::string_view logPath, int32_t taskId) {
  std::string id = "_" + std::to_string(taskId);
  // The "." of the extension, searched back to the last "\" or the start.
  size_t dot = std::string_view::npos;
  // The extension's '.' is looked for only back to the last backslash, so a dot in a directory
  // name is never used.
  for (size_t i = logPath.size(); i > 0; --i) {
    char c = logPath[i - 1];
    if (c == '\\') break;
    if (c == '.') {
      dot = i - 1;
      break;
    }
  }
  // "dl.txt" with id 5 gives "dl_5.txt"; a name without an extension gets "_5.txt" appended.
  if (dot == std::string_view::npos) return std::string(logPath) + id + ".txt";
  std::string name(logPath.substr(0, dot));
  name += id;
  name += logPath.substr(dot);
  return name;
}

// Rebuilds the list so that r covers its own range, and returns r's index in the result. Parts of
// overlapped segments outside r are kept, with their finished counts moved by the same amount. For
// example, list {0,100,30} with r {40,20} gives {0,40,30}, {40,20,0}, {60,40,0} and returns 1.
uint32_t MergeRequestRange(std::vector<DownloadSegment>* list, DownloadSegment* r) {
  std::vector<DownloadSegment> merged;
  merged.reserve(list->size() + 2);
  const uint64_t rStart = r->start;
  const uint64_t rEnd = rStart + r->length;
  // cursor stays 0 until r is placed and reaches past the segment that held its start; later
  // segments are then trimmed to begin at r's end, and any lying wholly before it are dropped.
  uint64_t cursor = 0;
  uint32_t slot = UINT32_MAX;
  auto placeRequest = [&] {
    if (r->finished > r->length) r->finished = r->length;
    slot = static_cast<uint32_t>(merged.size());
    merged.push_back(*r);
  };

  for (DownloadSegment g : *list) {
    uint64_t gEnd = static_cast<uint64_t>(g.start) + g.length;
    if (cursor > 0 && gEnd <= cursor) continue;  // wholly taken by the request
    if (g.start < cursor) {
      uint32_t cut = static_cast<uint32_t>(cursor - g.start);
      g.start = static_cast<uint32_t>(cursor);
      g.length -= cut;
      g.finished = g.finished > cut ? g.finished - cut : 0;
    }
    // rInside holds only for the first segment that contains r's start, so r is placed at most
    // once.
    const bool rInside = slot == UINT32_MAX && rStart >= g.start && rStart < gEnd;
    const bool gInsideR = g.start > rStart && g.start < rEnd;
    if (!rInside && !gInsideR) {
      merged.push_back(g);
      continue;
    }
    if (!rInside) continue;  // begins after the request's start and overlaps it: dropped

    if (rStart == g.start) {
      if (r->length == g.length) {
        r->finished = g.finished;
        placeRequest();
      } else if (r->length < g.length) {
        r->finished = std::min(g.finished, r->length);
        placeRequest();
        merged.push_back({g.start + r->length, g.length - r->length,
                          g.finished > r->length ? g.finished - r->length : 0});
      } else {
        r->finished = g.finished;
        placeRequest();
        cursor = rEnd;
      }
    } else {
      uint32_t headLength = static_cast<uint32_t>(rStart - g.start);
      merged.push_back({g.start, headLength, std::min(g.finished, headLength)});
      r->finished = g.finished > headLength ? g.finished - headLength : 0;
      placeRequest();
      if (rEnd < gEnd) {
        uint32_t used = headLength + r->length;
        merged.push_back({static_cast<uint32_t>(rEnd), static_cast<uint32_t>(gEnd - rEnd),
                          g.finished > used ? g.finished - used : 0});
      } else {
        cursor = rEnd;
      }
    }
  }
  // When no segment contains r's start, r is appended at the end with nothing finished.
  if (slot == UINT32_MAX) {
    r->finished = 0;
    placeRequest();
  }
  *list = std::move(merged);
  return slot;
}

}  // namespace httpdl
