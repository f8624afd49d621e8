#include "HttpDownloadUtil.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace httpdl {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Reads an unsigned decimal number at *pos (after optional blanks).
bool ReadNumber(std::string_view text, size_t* pos, uint64_t* value) {
  size_t i = *pos;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t first = i;
  uint64_t v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 18) v = v * 10 + (text[i++] - '0');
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
  if (hostPart.find(':') != std::string_view::npos) {
    size_t colon = hostPart.rfind(':');
    if (colon > 0) {
      portPart = hostPart.substr(colon + 1);
      hostPart = hostPart.substr(0, colon);
    }
  }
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
  long port = portText.empty() ? 0 : std::atol(portText.c_str());
  return port > 0 ? static_cast<uint32_t>(port) : defaultPort;
}

std::string RangeLine(uint32_t from, uint32_t to) {
  return "Range: bytes=" + std::to_string(from) + "-" + std::to_string(to);
}

std::string BuildRangeRequest(std::string_view host, std::string_view object, uint32_t from, uint32_t to) {
  std::string r;
  r.reserve(host.size() + object.size() + 96);
  r.append("GET ").append(object).append(" HTTP/1.1\r\n");
  r.append("Host:").append(host).append("\r\n");
  r.append("Accept:*/*\r\n");
  r.append(RangeLine(from, to)).append("\r\n");
  r.append("Conection:Keep-Alive\r\n");
  r.append("\r\n");
  return r;
}

size_t FindHeaderEnd(std::string_view data) {
  size_t at = data.find("\r\n\r\n");
  return at == std::string_view::npos ? std::string_view::npos : at + 4;
}

bool ParseStatus(std::string_view header, int* status) {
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

bool ParseContentRangeStart(std::string_view header, uint32_t* start) {
  static constexpr std::string_view kName = "content-range:";
  size_t lineStart = 0;
  while (lineStart < header.size()) {
    size_t lineEnd = header.find("\r\n", lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = header.size();
    std::string_view line = header.substr(lineStart, lineEnd - lineStart);
    if (line.size() > kName.size() && EqualsNoCase(line.substr(0, kName.size()), kName)) {
      std::string_view value = line.substr(kName.size());
      size_t i = 0;
      while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
      if (!EqualsNoCase(value.substr(i, 5), "bytes")) return false;
      i += 5;
      uint64_t first = 0;
      if (!ReadNumber(value, &i, &first) || i >= value.size() || value[i] != '-' || first > 0xFFFFFFFFu)
        return false;
      *start = static_cast<uint32_t>(first);
      return true;
    }
    lineStart = lineEnd + 2;
  }
  return false;
}

std::string TaskLogFileName(std::string_view logPath, int32_t taskId) {
  std::string id = "_" + std::to_string(taskId);
  // The "." of the extension, searched back to the last "\" or the start.
  size_t dot = std::string_view::npos;
  for (size_t i = logPath.size(); i > 0; --i) {
    char c = logPath[i - 1];
    if (c == '\\') break;
    if (c == '.') {
      dot = i - 1;
      break;
    }
  }
  if (dot == std::string_view::npos) return std::string(logPath) + id + ".txt";
  std::string name(logPath.substr(0, dot));
  name += id;
  name += logPath.substr(dot);
  return name;
}

uint32_t MergeRequestRange(std::vector<DownloadSegment>* list, DownloadSegment* r) {
  std::vector<DownloadSegment> merged;
  merged.reserve(list->size() + 2);
  const uint64_t rStart = r->start;
  const uint64_t rEnd = rStart + r->length;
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
  if (slot == UINT32_MAX) {
    r->finished = 0;
    placeRequest();
  }
  *list = std::move(merged);
  return slot;
}

}  // namespace httpdl
