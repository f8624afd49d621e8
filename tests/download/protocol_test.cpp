// URL splitting, the range request, response headers, log names and the
// stream task's range merge.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HttpDownloadUtil.h"

namespace {

// Each row gives the return code and, on success, the host, port and object text SplitUrl writes
// out.
TEST(SplitUrl, Table) {
  struct Case {
    const char* url;
    int32_t result;
    const char* host;
    const char* port;
    const char* object;
  } cases[] = {
      {"http://example.org:8080/a/b.bin?x=1", 0, "example.org", "8080", "/a/b.bin?x=1"},
      {"HTTP://Example.org/x", 0, "Example.org", "", "/x"},
      {"hTtP://h:81/", 0, "h", "81", "/"},
      {"http://h:/x", 0, "h", "", "/x"},                            // empty port text: the default port
      {"https://example.org/x", 0, "https", "", "//example.org/x"},  // another scheme is not recognised
      {"example.org/x", 0, "example.org", "", "/x"},
      {"http://[::1]:80/x", 0, "[::1]", "80", "/x"},
      {"http://:81/x", 0, ":81", "", "/x"},  // a colon at the start is part of the host
      {"http://example.org", kHttpErrNoObject, "", "", ""},
      {"http://example.org:81", kHttpErrNoObject, "", "", ""},
      {"http:///x", kHttpErrNoHost, "", "", ""},
      {"", kHttpErrNoUrl, "", "", ""},
  };
  for (const Case& c : cases) {
    std::string host, port, object;
    EXPECT_EQ(httpdl::SplitUrl(c.url, &host, &port, &object), c.result) << c.url;
    // Output fields are only compared when splitting succeeds.
    if (c.result != 0) continue;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    EXPECT_EQ(object, c.object) << c.url;
  }
  std::string host, port, object;
  // A null URL is refused just as the empty string is.
  EXPECT_EQ(httpdl::SplitUrl(nullptr, &host, &port, &object), kHttpErrNoUrl);
  // UrlPort falls back to the default for empty, zero or non-numeric port text.
  EXPECT_EQ(httpdl::UrlPort("81", 80), 81u);
  EXPECT_EQ(httpdl::UrlPort("", 8080), 8080u);
  EXPECT_EQ(httpdl::UrlPort("0", 80), 80u);
  EXPECT_EQ(httpdl::UrlPort("x", 80), 80u);
}

// Host and object each take at most 1023 characters: 1023 h's pass and 1024 fail, "/" plus 1022
// o's passes and "/" plus 1023 fails; 128 port digits also fail.
TEST(SplitUrl, RefusesTextsLongerThanTheirFields) {
  std::string host, port, object;
  const std::string longHost(1024, 'h'), okHost(1023, 'h');
  const std::string longObject = "/" + std::string(1023, 'o'), okObject = "/" + std::string(1022, 'o');
  EXPECT_EQ(httpdl::SplitUrl(("http://" + longHost + "/x").c_str(), &host, &port, &object), kHttpErrTextTooLong);
  EXPECT_EQ(httpdl::SplitUrl(("http://" + okHost + "/x").c_str(), &host, &port, &object), 0);
  EXPECT_EQ(httpdl::SplitUrl(("http://h" + longObject).c_str(), &host, &port, &object), kHttpErrTextTooLong);
  EXPECT_EQ(httpdl::SplitUrl(("http://h" + okObject).c_str(), &host, &port, &object), 0);
  EXPECT_EQ(httpdl::SplitUrl(("http://h:" + std::string(128, '1') + "/x").c_str(), &host, &port, &object),
            kHttpErrTextTooLong);

  // CopyField takes its limit from the array size: 7 characters plus NUL fit in 8 bytes; 8
  // characters are refused, and the field still holds the earlier text.
  char field[8];
  EXPECT_TRUE(httpdl::CopyField(field, "1234567"));
  EXPECT_FALSE(httpdl::CopyField(field, "12345678"));
  EXPECT_STREQ(field, "1234567");
}

TEST(RangeRequest, ExactBytes) {
  // A segment of 3000 bytes at 1000; then the same after 1000 bytes arrived.
  EXPECT_EQ(httpdl::BuildRangeRequest("example.org", "/a/b.bin", 1000, 4000),
            "GET /a/b.bin HTTP/1.1\r\n"
            "Host:example.org\r\n"
            "Accept:*/*\r\n"
            "Range: bytes=1000-4000\r\n"
            "Conection:Keep-Alive\r\n"
            "\r\n");
  // RangeLine builds only the Range line; the second call is the same segment after 1000 bytes, so
  // it starts at 2000 and keeps the end.
  EXPECT_EQ(httpdl::RangeLine(2000, 4000), "Range: bytes=2000-4000");
  // The largest texts the fields allow still make a whole request.
  std::string request = httpdl::BuildRangeRequest(std::string(1023, 'h'), "/" + std::string(1022, 'o'), 0, 1);
  EXPECT_EQ(request.size(), 4 + 1023 + 11 + 5 + 1023 + 2 + 12 + 18 + 22 + 2u);
}

// ParseStatus finds "HTTP/" anywhere on the line, accepts a one-part version like "HTTP/2", and
// fails without a version or a numeric status.
TEST(ResponseHeader, StatusAndContentRange) {
  struct Case {
    const char* text;
    bool hasStatus;
    int status;
  } statuses[] = {
      {"HTTP/1.1 206 Partial Content\r\n", true, 206},
      {"HTTP/1.0 200 OK\r\n", true, 200},
      {"HTTP/2 404 Not Found\r\n", true, 404},
      {"xyz HTTP/1.1 416\r\n", true, 416},
      {"HTTP/1.1 abc\r\n", false, 0},
      {"HTTP/ 200\r\n", false, 0},
      {"SSH-2.0-OpenSSH\r\n", false, 0},
      {"", false, 0},
  };
  for (const Case& c : statuses) {
    int status = -1;
    EXPECT_EQ(httpdl::ParseStatus(c.text, &status), c.hasStatus) << c.text;
    if (c.hasStatus) {
      EXPECT_EQ(status, c.status) << c.text;
    }
  }

  struct RangeCase {
    const char* header;
    bool found;
    uint32_t start;
  } ranges[] = {
      {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 1000-3999/5000\r\n\r\n", true, 1000},
      {"HTTP/1.1 206 Partial\r\ncontent-range:bytes 0-9/10\r\n\r\n", true, 0},
      {"HTTP/1.1 206 Partial\r\nX-Content-Range: bytes 5-9/10\r\n\r\n", false, 0},
      {"HTTP/1.1 206 Partial\r\nContent-Range: bytes */10\r\n\r\n", false, 0},
      {"HTTP/1.1 206 Partial\r\nContent-Length: 10\r\n\r\n", false, 0},
  };
  for (const RangeCase& c : ranges) {
    // Seeded with a non-zero value so a success that leaves start unset would show.
    uint32_t start = 12345;
    EXPECT_EQ(httpdl::ParseContentRangeStart(c.header, &start), c.found) << c.header;
    if (c.found) {
      EXPECT_EQ(start, c.start) << c.header;
    }
  }

  // 17 bytes of status line and 6 of "A: b\r\n" make 23, and the blank line ends at 25, the first
  // body byte; without the final LF the header is unfinished.
  EXPECT_EQ(httpdl::FindHeaderEnd("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody"), 25u);
  EXPECT_EQ(httpdl::FindHeaderEnd("HTTP/1.1 200 OK\r\nA: b\r\n\r"), std::string::npos);

  // The whole Content-Range: the total tells a changed resource.
  struct WholeRange {
    const char* value;
    bool ok;
    uint64_t first, last, total;
    bool totalKnown;
  } whole[] = {
      {"bytes 1000-3999/5000", true, 1000, 3999, 5000, true},
      {"bytes 0-0/1", true, 0, 0, 1, true},
      {"bytes 5-9/*", true, 5, 9, 0, false},
      {"bytes 9-5/10", false, 0, 0, 0, false},
      {"bytes 0-10/10", false, 0, 0, 0, false},
      {"bytes 0-9/10x", false, 0, 0, 0, false},
      {"items 0-9/10", false, 0, 0, 0, false},
  };
  for (const WholeRange& c : whole) {
    httpdl::ContentRange range;
    const std::string header = std::string("HTTP/1.1 206 P\r\nContent-Range: ") + c.value + "\r\n\r\n";
    ASSERT_EQ(httpdl::ParseContentRange(header, &range), c.ok) << c.value;
    if (!c.ok) continue;
    EXPECT_EQ(range.first, c.first) << c.value;
    EXPECT_EQ(range.last, c.last) << c.value;
    EXPECT_EQ(range.totalKnown, c.totalKnown) << c.value;
    if (c.totalKnown) {
      EXPECT_EQ(range.total, c.total) << c.value;
    }
  }

  // The field name must match whole and in any case, so X-ETag is skipped; the first match wins,
  // and its value is trimmed of spaces but keeps its quotes.
  std::string_view value;
  const char* fields = "HTTP/1.1 200 OK\r\nX-ETag: \"no\"\r\netag:  \"v1\" \r\nETag: \"v2\"\r\n\r\n";
  ASSERT_TRUE(httpdl::FindHeaderValue(fields, "ETag", &value));
  EXPECT_EQ(value, "\"v1\"");
  EXPECT_FALSE(httpdl::FindHeaderValue(fields, "Last-Modified", &value));
  // Searching starts after the first line, so a field-like status line never matches.
  EXPECT_FALSE(httpdl::FindHeaderValue("ETag: x\r\n\r\n", "ETag", &value)) << "the status line is no field";

  // Every 1xx status is interim except 101, and 99 is outside the range.
  for (int status : {100, 102, 103, 199}) EXPECT_TRUE(httpdl::IsInterimStatus(status)) << status;
  for (int status : {101, 200, 206, 99}) EXPECT_FALSE(httpdl::IsInterimStatus(status)) << status;
}

// The three date formats of the first rows give the same instant; the leap-day row checks day
// counting past 29 February, and a missing GMT, unknown month or day 36 fails.
TEST(ResponseHeader, HttpDates) {
  struct Case {
    const char* text;
    bool ok;
    int64_t seconds;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},
      {"Sun Nov  6 08:49:37 1994", true, 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
      {"Tue, 29 Feb 2028 23:59:59 GMT", true, 1835481599},
      {"Sun, 06 Nov 1994 08:49:37", false, 0},
      {"Sun, 06 Foo 1994 08:49:37 GMT", false, 0},
      {"Sun, 36 Nov 1994 08:49:37 GMT", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    int64_t seconds = -1;
    EXPECT_EQ(httpdl::ParseHttpDate(c.text, &seconds), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
  }
}

TEST(ChunkedDecoder, DecodesWhateverTheSplit) {
  // The third chunk size is hex E with a trailing space, 14 bytes: " in", two CRLFs and "chunks.";
  // the quoted extension holds a semicolon, and the trailer field after the zero chunk is dropped.
  const std::string body = "4\r\nWiki\r\n5;name=\"a;b\"\r\npedia\r\nE \r\n in\r\n\r\nchunks.\r\n0\r\nX-T: 1\r\n\r\n";
  const std::string expected = "Wikipedia in\r\n\r\nchunks.";
  // Fed in every piece size: the framing may be split anywhere.
  for (size_t piece = 1; piece <= body.size(); ++piece) {
    // A fresh decoder for each piece size, since Done and the output belong to one body.
    httpdl::ChunkedDecoder decoder;
    std::string out;
    for (size_t at = 0; at < body.size(); at += piece)
      ASSERT_TRUE(decoder.Feed(body.data() + at, std::min(piece, body.size() - at), &out)) << piece;
    EXPECT_TRUE(decoder.Done()) << piece;
    EXPECT_EQ(out, expected) << piece;
  }
  // Each bad body must fail at once; the size row has 17 hex digits, more than 64 bits hold.
  struct Bad {
    const char* what;
    const char* text;
  } bad[] = {
      {"no size", "\r\nabc"},
      {"not hex", "g\r\n"},
      {"data longer than its size", "2\r\nabc\r\n"},
      {"bare LF after the size", "2\nab\r\n"},
      {"size too large", "10000000000000000\r\n"},
  };
  for (const Bad& b : bad) {
    httpdl::ChunkedDecoder decoder;
    std::string out;
    EXPECT_FALSE(decoder.Feed(b.text, std::strlen(b.text), &out)) << b.what;
    EXPECT_TRUE(decoder.Failed()) << b.what;
    // Once failed, the decoder refuses later input, even a valid last chunk.
    EXPECT_FALSE(decoder.Feed("0\r\n\r\n", 5, &out)) << b.what << ": stays failed";
  }
}

// The number goes before the extension of the last path part; a dot in a folder name is not an
// extension, and a name without one gets ".txt".
TEST(TaskLogFileName, Table) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\HttpLog.txt", "C:\\HttpLog_123456.txt"},
      {"C:\\logs\\HttpLog", "C:\\logs\\HttpLog_123456.txt"},
      {"C:\\logs.d\\HttpLog", "C:\\logs.d\\HttpLog_123456.txt"},
      {"C:\\logs\\a.b.log", "C:\\logs\\a.b_123456.log"},
      {"log", "log_123456.txt"},
      {"/tmp/x.log", "/tmp/x_123456.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(httpdl::TaskLogFileName(c.path, 123456), c.name) << c.path;
}

// One row: the range list before, the request, the list after, the slot index MergeRequestRange
// returns, and the finished count the request takes on.
struct MergeCase {
  const char* what;
  std::vector<DownloadSegment> list;
  DownloadSegment request;
  std::vector<DownloadSegment> expected;
  uint32_t slot;
  uint32_t finished;
};

// Finished counts run from a segment's start, so splitting {0,1000,500} at 200 and 300 gives 200
// to the head, 100 to the request and the remaining 200 to the tail.
TEST(MergeRequestRange, Table) {
  const MergeCase cases[] = {
      {"first request at 0", {{0, 1000, 0}}, {0, 100, 0}, {{0, 100, 0}, {100, 900, 0}}, 0, 0},
      {"second request right behind the first",
       {{0, 100, 0}, {100, 900, 0}},
       {100, 200, 0},
       {{0, 100, 0}, {100, 200, 0}, {300, 700, 0}},
       1,
       0},
      {"same range takes its finished count", {{0, 100, 40}, {100, 900, 0}}, {0, 100, 0}, {{0, 100, 40}, {100, 900, 0}},
       0, 40},
      {"shorter request at a range's start",
       {{0, 1000, 300}},
       {0, 100, 0},
       {{0, 100, 100}, {100, 900, 200}},
       0,
       100},
      {"longer request swallows following ranges",
       {{0, 100, 60}, {100, 100, 0}, {200, 800, 0}},
       {0, 250, 0},
       {{0, 250, 60}, {250, 750, 0}},
       0,
       60},
      {"request inside a range: head, request, tail",
       {{0, 1000, 500}},
       {200, 100, 0},
       {{0, 200, 200}, {200, 100, 100}, {300, 700, 200}},
       1,
       100},
      {"request from inside a range to beyond it",
       {{0, 500, 0}, {500, 500, 0}},
       {400, 300, 0},
       {{0, 400, 0}, {400, 300, 0}, {700, 300, 0}},
       1,
       0},
  };
  for (const MergeCase& c : cases) {
    std::vector<DownloadSegment> list = c.list;
    DownloadSegment r = c.request;
    // The returned slot is the index of the request's own range in the updated list.
    uint32_t slot = httpdl::MergeRequestRange(&list, &r);
    EXPECT_EQ(slot, c.slot) << c.what;
    EXPECT_EQ(r.finished, c.finished) << c.what;
    ASSERT_EQ(list.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].start, c.expected[i].start) << c.what << " #" << i;
      EXPECT_EQ(list[i].length, c.expected[i].length) << c.what << " #" << i;
      EXPECT_EQ(list[i].finished, c.expected[i].finished) << c.what << " #" << i;
    }
  }
}

}  // namespace
