// The fault server's scripting, as later suites rely on it: ranges honoured,
// ignored or shifted, drops, missing lengths, statuses, failing first
// requests, and the byte counters. Spoken to over raw sockets, so what is
// checked is exactly what went over the wire.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "test_support.h"

namespace {

namespace net = platform::net;

// Parsed response: status code, headers keyed by lower-cased name, and the raw bytes after the
// blank line.
struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::vector<uint8_t> body;
};

// One GET over a fresh connection, read until the server closes it.
Reply RawGet(uint16_t port, const std::string& target, const std::string& extraHeaders = "") {
  Reply reply;
  uint32_t address = 0;
  EXPECT_TRUE(net::ResolveIPv4("127.0.0.1", &address));
  net::Socket s;
  EXPECT_TRUE(s.Create());
  EXPECT_TRUE(s.Connect(address, port)) << net::LastSocketError();
  // The request ends with one empty line after extraHeaders, so each extra header must carry its
  // own CRLF, as the Range line built in the test does.
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
  EXPECT_EQ(s.Send(request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
  std::string raw;
  char buf[65536];
  // Reading stops when a receive returns 0 or less: the server closed, an error occurred, or 30
  // seconds passed with no data. A server that drops mid-body therefore yields only what arrived,
  // which the drop rows compare against.
  for (int n; (n = s.ReceiveWithTimeout(buf, sizeof buf, 30000)) > 0;) raw.append(buf, static_cast<size_t>(n));
  size_t end = raw.find("\r\n\r\n");
  // Without a header terminator the Reply stays at status 0 with no headers and an empty body.
  if (end == std::string::npos) return reply;
  size_t sp = raw.find(' ');
  // The status is the three characters after the first space, so "HTTP/1.1 206 Partial Content"
  // gives 206.
  reply.status = std::stoi(raw.substr(sp + 1, 3));
  // Header lines start after the status line's CRLF and stop at the blank line. A repeated name
  // keeps its last value.
  for (size_t at = raw.find("\r\n") + 2; at < end;) {
    size_t eol = raw.find("\r\n", at);
    std::string line = raw.substr(at, eol - at);
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The value starts at the first non-space after the colon, so "Content-Length: 5000" stores
    // "5000".
    reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    at = eol + 2;
  }
  // The body is taken as sent, with no chunk decoding and no Content-Length trimming, so a short
  // or over-long body shows up in the comparison.
  reply.body.assign(raw.begin() + static_cast<std::ptrdiff_t>(end + 4), raw.end());
  return reply;
}

// Generates from+count pattern bytes and drops the first `from`, giving the bytes at those
// positions of the generated resource. For example, Slice(100, 100, 5) is bytes 100..199 of the
// seed-5 pattern.
std::vector<uint8_t> Slice(size_t from, size_t count, uint32_t seed) {
  std::vector<uint8_t> all = kovtest::PatternBytes(from + count, seed);
  return std::vector<uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
}

// One table row: the target and optional Range, the expected status, both range-related headers,
// and the expected body span.
struct Case {
  const char* name;
  const char* target;
  const char* range;          // Range header value, or ""
  int status;
  const char* contentLength;  // expected header, "" = must be absent
  const char* contentRange;   // expected header, "" = must be absent
  size_t bodyFrom, bodyCount;  // expected body: pattern bytes (seed 5); kText: a text
};

// bodyCount value marking a row whose body is not compared.
constexpr size_t kText = SIZE_MAX;

class FaultServerOptions : public ::testing::TestWithParam<Case> {};

TEST_P(FaultServerOptions, AnswersAsScripted) {
  KOV_REQUIRE_SERVERS(servers);
  const Case& c = GetParam();
  // An empty range string sends no Range header at all.
  std::string extra = *c.range ? std::string("Range: ") + c.range + "\r\n" : "";
  Reply r = RawGet(servers->faultPort, c.target, extra);
  EXPECT_EQ(r.status, c.status);
  // The header must be present exactly when the row gives a value; an empty string requires it to
  // be absent.
  EXPECT_EQ(r.headers.count("content-length"), *c.contentLength ? 1u : 0u);
  if (*c.contentLength) {
    EXPECT_EQ(r.headers["content-length"], c.contentLength);
  }
  EXPECT_EQ(r.headers.count("content-range"), *c.contentRange ? 1u : 0u);
  if (*c.contentRange) {
    EXPECT_EQ(r.headers["content-range"], c.contentRange);
  }
  // Rows other than kText compare the exact bytes against the seed-5 pattern. Rows expecting an
  // empty body pass whatever the seed.
  if (c.bodyCount != kText) {
    EXPECT_EQ(r.body, Slice(c.bodyFrom, c.bodyCount, 5));
  }
}

// RangePastEnd asks for 4000-5000 of a 5000-byte resource and expects the range clamped to
// 4000-4999, which is 1000 bytes. WrongContentRange expects the header and the body both shifted
// by 50. Drop rows keep the full Content-Length but expect the body cut at the drop count.
INSTANTIATE_TEST_SUITE_P(
    Table, FaultServerOptions,
    ::testing::Values(
        Case{"Whole", "/gen/5000/a.bin?seed=5", "", 200, "5000", "", 0, 5000},
        Case{"Range", "/gen/5000?seed=5", "bytes=100-199", 206, "100", "bytes 100-199/5000", 100, 100},
        // The segment workers ask for one byte past the end of the resource.
        Case{"RangePastEnd", "/gen/5000?seed=5", "bytes=4000-5000", 206, "1000", "bytes 4000-4999/5000", 4000, 1000},
        Case{"OpenRange", "/gen/5000?seed=5", "bytes=4990-", 206, "10", "bytes 4990-4999/5000", 4990, 10},
        Case{"Unsatisfiable", "/gen/5000?seed=5", "bytes=5000-6000", 416, "0", "bytes */5000", 0, 0},
        Case{"RangeIgnored", "/gen/5000?seed=5&range=ignore", "bytes=100-199", 200, "5000", "", 0, 5000},
        Case{"WrongContentRange", "/gen/5000?seed=5&crshift=50", "bytes=100-199", 206, "100",
             "bytes 150-249/5000", 150, 100},
        Case{"DropAfterN", "/gen/5000?seed=5&drop=1234", "", 200, "5000", "", 0, 1234},
        Case{"DropInRange", "/gen/5000?seed=5&drop=10", "bytes=100-199", 206, "100", "bytes 100-199/5000", 100, 10},
        Case{"NoContentLength", "/gen/3000?seed=5&cl=none", "", 200, "", "", 0, 3000},
        Case{"ContentLengthZero", "/gen/3000?seed=5&cl=0", "", 200, "0", "", 0, 0},
        Case{"Trickled", "/gen/3000?seed=5&trickle=1000:5&split=10:5&delay=5", "", 200, "3000", "", 0, 3000},
        Case{"StatusWithoutBody", "/gen/3000?status=500&body=0", "", 500, "0", "", 0, 0},
        Case{"UnknownPath", "/nothing-here", "", 404, "10", "", 0, kText}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// Returns the /stats body for `key` as text.
std::string Stats(uint16_t port, const std::string& key) {
  Reply r = RawGet(port, "/stats?key=" + key);
  return std::string(r.body.begin(), r.body.end());
}

// The reset must come first, because the failfirst count and the counters are kept per key. After
// that, two requests fail (503 by default, then 404 via failwith) and the third is served. The
// expected stats count all three requests but only the served 2000 bytes.
TEST(FaultServer, FailsFirstRequestsThenServesAndCounts) {
  KOV_REQUIRE_SERVERS(servers);
  const std::string key = "failfirst-test";
  RawGet(servers->faultPort, "/reset?key=" + key);
  const std::string target = "/gen/2000?seed=5&failfirst=2&key=" + key;
  EXPECT_EQ(RawGet(servers->faultPort, target).status, 503);
  EXPECT_EQ(RawGet(servers->faultPort, target + "&failwith=404").status, 404);
  Reply ok = RawGet(servers->faultPort, target);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, Slice(0, 2000, 5));
  EXPECT_EQ(Stats(servers->faultPort, key), "requests=3\nbytes=2000\nactive=0\nblocked=0\n");
}

TEST(FaultServer, RedirectCarriesLocation) {
  KOV_REQUIRE_SERVERS(servers);
  // The redirect target is percent-encoded in the query, and Location is expected in decoded form.
  Reply r = RawGet(servers->faultPort, "/x?redirect=%2Fgen%2F10%3Fseed%3D1&status=307");
  EXPECT_EQ(r.status, 307);
  EXPECT_EQ(r.headers["location"], "/gen/10?seed=1");
}

}  // namespace
