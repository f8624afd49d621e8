// The text work of the HTTP client on Linux, without I/O: URLs, escaping of
// request targets, and the lines of a response header. Pure code on strings
// (unit-tested and fuzzed on its own); posix/http.cpp drives libcurl with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::http::text {

// ASCII lower case.
std::string Lower(std::string_view text);
// Without the blanks and tabs around it (and the line end behind it).
std::string_view Trim(std::string_view text);

// "host:port", with an IPv6 literal in brackets.
std::string Authority(const std::string& host, uint16_t port);

// Bytes that cannot stand in a request line (blanks, controls, non-ASCII)
// percent-encoded, as WinINet sends them.
std::string EscapeUnsafe(std::string_view text);
// The request target for an object: escaped, and always absolute ("/" first).
std::string EncodeObject(std::string_view object);

struct Url {
  std::string host;
  uint16_t port = 80;
  std::string object;  // path and query, "/" at least; the fragment dropped
  std::string user, password;
};

// "http://[user[:password]@]host[:port][/object]": 0, or the WinINet error
// number (12005 for a malformed URL, 12006 for a scheme other than http).
uint32_t ParseUrl(std::string_view url, Url* out);

// One line of a response header as the transfer delivers it (with its line
// end or without).
struct HeaderLine {
  enum class Kind {
    kStatus,  // "HTTP/x.y nnn ...": a new header block begins
    kEnd,     // the empty line that ends a block
    kField,   // "name: value"
    kOther,   // anything else (ignored)
  };
  Kind kind = Kind::kOther;
  int status = 0;          // kStatus: the code (0 when it cannot be read)
  std::string name;        // kField: lower case, blanks removed
  std::string_view value;  // kField: blanks removed (a view into the line)
};
HeaderLine ParseHeaderLine(std::string_view line);

// 301, 302, 303, 307 and 308: the answers that are followed when they carry a
// Location.
bool IsRedirectStatus(int status);

}  // namespace platform::http::text
