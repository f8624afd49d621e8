/*
 * Pure string helpers for an HTTP client that does no I/O itself. ParseUrl splits a URL into the
 * fields of Url and reports failures as the WinINet numbers from error.h. EscapeUnsafe and
 * EncodeObject build a request target, and Authority builds the "host:port" text. ParseHeaderLine
 * sorts one response line into a status, the end of a block, a field or other. Its value is a view
 * into the caller's line, so that line must outlive the result.
 */
#include "http_text.h"

#include <cctype>
#include <cstdlib>

#include "platform/error.h"

namespace platform::http::text {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The front loses only blanks and tabs, but the back also loses CR and LF, so "Name: v\r\n" trims
// to "Name: v".
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

std::string Authority(const std::string& host, uint16_t port) {
  // A host containing ':' that is not already bracketed is taken as IPv6: ("::1", 8080) gives
  // "[::1]:8080". An empty host fails find, so front() is never reached.
  const bool v6 = host.find(':') != std::string::npos && host.front() != '[';
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string EscapeUnsafe(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Blanks, controls and every byte from 0x7F up become %XX in upper-case hex: a space gives
    // "%20" and 0xE9 gives "%E9". '%' itself passes unchanged.
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string EncodeObject(std::string_view object) {
  // A leading "/" is added when missing, so "a b" gives "/a%20b", and an empty object gives "/".
  return (object.empty() || object.front() != '/' ? "/" : "") + EscapeUnsafe(object);
}

uint32_t ParseUrl(std::string_view url, Url* out) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return err::kInternetInvalidUrl;
  std::string_view scheme = url.substr(0, sep);
  for (size_t i = 0; i < scheme.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(scheme[i]);
    // The scheme must start with a letter; later characters may also be digits, '+', '-' or '.'.
    if (!(std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'))))
      return err::kInternetInvalidUrl;
  }
  if (Lower(scheme) != "http") return err::kInternetUnrecognizedScheme;
  std::string_view rest = url.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view object = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (size_t hash = object.find('#'); hash != std::string_view::npos) object = object.substr(0, hash);
  out->object = object.empty() || object.front() != '/' ? "/" + std::string(object) : std::string(object);
  // Because rfind is used, user info may itself contain '@'. The password is everything after the
  // first ':' in it.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    size_t colon = userinfo.find(':');
    out->user = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) out->password = std::string(userinfo.substr(colon + 1));
    authority = authority.substr(at + 1);
  }
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return err::kInternetInvalidUrl;
    out->host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      // After ']' only ":port" is allowed, so "[::1]x" is malformed.
      if (after.front() != ':') return err::kInternetInvalidUrl;
      portText = after.substr(1);
    }
  } else {
    size_t colon = authority.rfind(':');
    out->host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (out->host.empty()) return err::kInternetInvalidUrl;
  out->port = 80;
  if (!portText.empty()) {
    // More than five digits is rejected before the loop, which keeps the accumulator within
    // uint32_t. "65536" and "0" still fail the range check, and "h:" with no digits keeps port 80.
    if (portText.size() > 5) return err::kInternetInvalidUrl;
    uint32_t port = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') return err::kInternetInvalidUrl;
      port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535) return err::kInternetInvalidUrl;
    out->port = static_cast<uint16_t>(port);
  }
  return 0;
}

HeaderLine ParseHeaderLine(std::string_view line) {
  HeaderLine parsed;
  if (line.substr(0, 5) == "HTTP/") {
    parsed.kind = HeaderLine::Kind::kStatus;
    const size_t sp = line.find(' ');
    // The three characters after the first space are parsed with atoi: "HTTP/1.1 404 Not Found"
    // gives 404, and non-digits give 0.
    if (sp != std::string_view::npos) parsed.status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return parsed;
  }
  // A line holding only blanks or a line end, such as "\r\n", ends the block.
  if (Trim(line).empty()) {
    parsed.kind = HeaderLine::Kind::kEnd;
    return parsed;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return parsed;
  parsed.kind = HeaderLine::Kind::kField;
  parsed.name = Lower(Trim(line.substr(0, colon)));
  parsed.value = Trim(line.substr(colon + 1));
  return parsed;
}

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace platform::http::text
