// The Linux HTTP client's text handling: URLs as WinINet takes them, request
// targets as it sends them, and response header lines.
#include "http_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"

namespace {

namespace text = platform::http::text;
namespace err = platform::err;

// The scheme's case is ignored but the host keeps its case. A missing port gives 80 and a missing
// path gives "/"; the fragment is dropped and a bare query gets "/" put before it. User and
// password split at the first ':', and the user part ends at the last '@', so "u:p:w@" gives
// password "p:w" and "a@b@" gives user "a@b". Brackets around an IPv6 host are removed.
TEST(HttpText, ParsesUrls) {
  struct Case {
    const char* url;
    const char* host;
    uint16_t port;
    const char* object;
    const char* user;
    const char* password;
  } cases[] = {
      {"http://example.com", "example.com", 80, "/", "", ""},
      {"HTTP://Example.com:8080/a/b?x=1#frag", "Example.com", 8080, "/a/b?x=1", "", ""},
      {"http://host?q", "host", 80, "/?q", "", ""},
      {"http://u:p:w@host:81/", "host", 81, "/", "u", "p:w"},
      {"http://a@b@host/x", "host", 80, "/x", "a@b", ""},
      {"http://[::1]:8000/v6", "::1", 8000, "/v6", "", ""},
      {"http://[fe80::1]/", "fe80::1", 80, "/", "", ""},
      {"http://host:65535/", "host", 65535, "/", "", ""},
  };
  for (const Case& c : cases) {
    text::Url url;
    ASSERT_EQ(text::ParseUrl(c.url, &url), 0u) << c.url;
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.object, c.object) << c.url;
    EXPECT_EQ(url.user, c.user) << c.url;
    EXPECT_EQ(url.password, c.password) << c.url;
  }
}

// Only http is recognized. Other well-formed schemes give kInternetUnrecognizedScheme. A missing
// or malformed scheme, an empty host, a port outside 1 to 65535 or with non-digits, or a broken
// bracket gives kInternetInvalidUrl.
TEST(HttpText, RefusesUrlsAsWinInetDoes) {
  struct Case {
    const char* url;
    uint32_t error;
  } cases[] = {
      {"example.com/x", err::kInternetInvalidUrl},    {"://host/", err::kInternetInvalidUrl},
      {"1http://host/", err::kInternetInvalidUrl},    {"ht tp://host/", err::kInternetInvalidUrl},
      {"https://host/", err::kInternetUnrecognizedScheme}, {"ftp://host/", err::kInternetUnrecognizedScheme},
      {"http:///path", err::kInternetInvalidUrl},     {"http://user@/", err::kInternetInvalidUrl},
      {"http://host:0/", err::kInternetInvalidUrl},   {"http://host:65536/", err::kInternetInvalidUrl},
      {"http://host:123456/", err::kInternetInvalidUrl}, {"http://host:8x/", err::kInternetInvalidUrl},
      {"http://[::1/", err::kInternetInvalidUrl},     {"http://[::1]x/", err::kInternetInvalidUrl},
  };
  for (const Case& c : cases) {
    text::Url url;
    EXPECT_EQ(text::ParseUrl(c.url, &url), c.error) << c.url;
  }
}

// Spaces, control bytes, 0x7F and bytes above it become %XX in upper-case hex. '%', '?', '&' and
// '=' pass through, so an existing escape is not escaped twice. Authority puts brackets around a
// host containing ':' unless it already has them.
TEST(HttpText, EscapesWhatCannotStandInARequestLine) {
  EXPECT_EQ(text::EscapeUnsafe("/a b/\x01\x7f\xc3\xa9?x=%20&y"), "/a%20b/%01%7F%C3%A9?x=%20&y");
  EXPECT_EQ(text::EncodeObject(""), "/");
  EXPECT_EQ(text::EncodeObject("file name.txt"), "/file%20name.txt");
  EXPECT_EQ(text::EncodeObject("/already/absolute"), "/already/absolute");
  EXPECT_EQ(text::Authority("host", 80), "host:80");
  EXPECT_EQ(text::Authority("::1", 8080), "[::1]:8080");
  EXPECT_EQ(text::Authority("[::1]", 8080), "[::1]:8080");
}

// Status lines need a numeric code, else the status is 0. Field names are lower-cased and
// whitespace around name and value is trimmed. Only the first colon splits, so a URL value keeps
// its colons. A blank or whitespace-only line ends the headers.
TEST(HttpText, ReadsHeaderLines) {
  using Kind = text::HeaderLine::Kind;
  text::HeaderLine status = text::ParseHeaderLine("HTTP/1.1 206 Partial Content\r\n");
  EXPECT_EQ(status.kind, Kind::kStatus);
  EXPECT_EQ(status.status, 206);
  EXPECT_EQ(text::ParseHeaderLine("HTTP/1.1\r\n").status, 0);
  EXPECT_EQ(text::ParseHeaderLine("HTTP/1.0 abc\r\n").status, 0);

  text::HeaderLine field = text::ParseHeaderLine("  Content-LENGTH :\t 1234 \r\n");
  EXPECT_EQ(field.kind, Kind::kField);
  EXPECT_EQ(field.name, "content-length");
  EXPECT_EQ(field.value, "1234");
  text::HeaderLine location = text::ParseHeaderLine("Location: http://h/a:b\r\n");
  EXPECT_EQ(location.name, "location");
  EXPECT_EQ(location.value, "http://h/a:b");
  EXPECT_EQ(text::ParseHeaderLine("Empty:\r\n").value, "");

  EXPECT_EQ(text::ParseHeaderLine("\r\n").kind, Kind::kEnd);
  EXPECT_EQ(text::ParseHeaderLine(" \t\n").kind, Kind::kEnd);
  EXPECT_EQ(text::ParseHeaderLine("no colon here\r\n").kind, Kind::kOther);

  // Only 301, 302, 303, 307 and 308 count as redirects; 300, 304 and 305 do not.
  for (int code : {301, 302, 303, 307, 308}) EXPECT_TRUE(text::IsRedirectStatus(code)) << code;
  for (int code : {200, 300, 304, 305, 306, 309}) EXPECT_FALSE(text::IsRedirectStatus(code)) << code;
}

}  // namespace
