// The platform HTTP client against nginx and the fault server on 127.0.0.1:
// status and Content-Length queries, streamed bodies, redirects, the WinINet
// error numbers of every failure the download engine tells apart, Abort from
// another thread, and proof that a body is streamed rather than held whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/http.h"
#include "test_support.h"

namespace {

namespace http = platform::http;
namespace err = platform::err;

constexpr uint32_t kFlags = http::kFlagReload | http::kFlagNoCacheWrite;

// A session that goes straight to every host, whatever proxy the machine
// running the tests has configured (loopback bypasses it anyway; unresolvable
// names must fail here, not at a proxy).
std::unique_ptr<http::Session> OpenSessionWithoutProxy() {
#ifdef _WIN32
  return http::Session::Open("Microsoft Internet Explorer");
#else
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
    if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
    ::unsetenv(name);
  }
  auto session = http::Session::Open("Microsoft Internet Explorer");
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
  return session;
#endif
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KOV_REQUIRE_SERVERS_IN(servers_);
    session_ = OpenSessionWithoutProxy();
    ASSERT_NE(session_, nullptr);
  }

  // GET of an object on 127.0.0.1:port, sent. Null (with the error in
  // GetLastError) when the send fails.
  std::unique_ptr<http::Request> Get(uint16_t port, const std::string& object) {
    connection_ = http::Connection::Open(*session_, "127.0.0.1", port, "", "");
    if (!connection_) return nullptr;
    auto request = http::Request::Open(*connection_, "GET", object, kFlags);
    if (!request || !request->Send()) return nullptr;
    return request;
  }

  // The body read to its end in reads of `chunk` bytes; false on a failed read.
  static bool ReadAll(http::Request& request, uint32_t chunk, std::vector<uint8_t>* body) {
    std::vector<uint8_t> buf(chunk);
    for (;;) {
      uint32_t got = 0;
      if (!request.Read(buf.data(), chunk, &got)) return false;
      if (got == 0) return true;
      body->insert(body->end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got));
    }
  }

  static std::string Status(http::Request& r) {
    std::string s;
    EXPECT_TRUE(r.QueryStatusCode(&s));
    return s;
  }

  static std::string Length(http::Request& r) {
    std::string s;
    EXPECT_TRUE(r.QueryContentLength(&s)) << platform::GetLastError();
    return s;
  }

  // The fault server's counters of a key ("requests", "bytes", "blocked", ...).
  uint64_t Counter(const std::string& key, const std::string& name) {
    // On a connection of its own: closing a connection closes its requests
    // (WinINet), and the test's request must go on.
    auto kept = std::move(connection_);
    uint64_t value = [&]() -> uint64_t {
      auto r = Get(servers_->faultPort, "/stats?key=" + key);
      std::vector<uint8_t> body;
      if (!r || !ReadAll(*r, 4096, &body)) return UINT64_MAX;
      std::string text(body.begin(), body.end());
      size_t at = text.find(name + "=");
      return at == std::string::npos ? UINT64_MAX : std::stoull(text.substr(at + name.size() + 1));
    }();
    connection_ = std::move(kept);
    return value;
  }

  void ResetKey(const std::string& key) { Get(servers_->faultPort, "/reset?key=" + key); }

  const kovtest::Servers* servers_ = nullptr;
  std::unique_ptr<http::Session> session_;
  std::unique_ptr<http::Connection> connection_;
};

TEST_F(HttpTest, FileStatusLengthAndBody) {
  const std::vector<uint8_t> content = kovtest::PatternBytes(100000, 1);
  const std::string object = servers_->PutFile("http/file.bin", content);

  auto request = Get(servers_->nginxPort, object);
  ASSERT_NE(request, nullptr) << platform::GetLastError();
  EXPECT_EQ(Status(*request), "200");
  EXPECT_EQ(Length(*request), "100000");
  std::vector<uint8_t> body;
  ASSERT_TRUE(ReadAll(*request, 1024, &body)) << platform::GetLastError();
  EXPECT_EQ(body, content);
  // The end stays the end.
  uint32_t got = 1;
  char byte;
  EXPECT_TRUE(request->Read(&byte, 1, &got));
  EXPECT_EQ(got, 0u);

  // The same file by URL, read a byte at a time for a while, then in big reads.
  auto byUrl = http::Request::OpenUrl(*session_, servers_->NginxUrl(object), 0);
  ASSERT_NE(byUrl, nullptr) << platform::GetLastError();
  EXPECT_EQ(Status(*byUrl), "200");
  std::vector<uint8_t> second;
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(byUrl->Read(&byte, 1, &got));
    ASSERT_EQ(got, 1u);
    second.push_back(static_cast<uint8_t>(byte));
  }
  ASSERT_TRUE(ReadAll(*byUrl, 200000, &second));
  EXPECT_EQ(second, content);
}

// Odd but valid deliveries: the client must see the same resource.
TEST_F(HttpTest, SlowAndSplitRepliesGiveTheWholeBody) {
  for (const char* options : {"", "&split=7:20", "&delay=300", "&trickle=3000:5", "&cl=none"}) {
    SCOPED_TRACE(options);
    auto request = Get(servers_->faultPort, std::string("/gen/50000?seed=4") + options);
    ASSERT_NE(request, nullptr) << platform::GetLastError();
    EXPECT_EQ(Status(*request), "200");
    std::vector<uint8_t> body;
    ASSERT_TRUE(ReadAll(*request, 1024, &body)) << platform::GetLastError();
    EXPECT_EQ(body, kovtest::PatternBytes(50000, 4));
  }
}

TEST_F(HttpTest, RedirectsAreFollowed) {
  const std::vector<uint8_t> content = kovtest::PatternBytes(20000, 2);
  const std::string object = servers_->PutFile("http/target.bin", content);
  const std::string nginxTarget = servers_->NginxUrl(object);
  struct Case {
    uint16_t port;
    std::string object;
  } cases[] = {
      {servers_->nginxPort, "/redirect" + object},                               // nginx, relative 302
      {servers_->faultPort, "/r?status=301&redirect=" + nginxTarget},            // to another server
      {servers_->faultPort, "/r?status=303&redirect=" + servers_->FaultUrl("/r?status=308%26redirect=" + nginxTarget)},
      {servers_->faultPort, "/r?status=307&redirect=/r%3Fredirect%3D" + nginxTarget},  // relative, twice
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    if (kovtest::UnderWine() && c.object.find("status=308") != std::string::npos) {
      std::printf("skipped under Wine: its WinINet does not follow 308\n");
      continue;
    }
    auto request = Get(c.port, c.object);
    ASSERT_NE(request, nullptr) << platform::GetLastError();
    EXPECT_EQ(Status(*request), "200");
    EXPECT_EQ(Length(*request), "20000");
    std::vector<uint8_t> body;
    ASSERT_TRUE(ReadAll(*request, 4096, &body));
    EXPECT_EQ(body, content);
  }
}

TEST_F(HttpTest, FailuresGiveWinInetNumbers) {
  auto closed = Get(servers_->faultPort, "/closed-port");
  ASSERT_NE(closed, nullptr);
  char text[16] = {};
  uint32_t got = 0;
  ASSERT_TRUE(closed->Read(text, sizeof text - 1, &got));
  const uint16_t closedPort = static_cast<uint16_t>(std::atoi(text));
  ASSERT_TRUE(session_->SetReceiveTimeout(500));

  struct Case {
    const char* name;
    uint16_t port;
    std::string host, object;
    uint32_t error;
  } cases[] = {
      {"refused", closedPort, "127.0.0.1", "/x", err::kInternetCannotConnect},
      {"unresolvable", 80, "no-such-host.invalid", "/x", err::kInternetNameNotResolved},
      {"no header in time", servers_->faultPort, "127.0.0.1", "/gen/10?hang=1", err::kInternetTimeout},
      {"closed without a reply", servers_->faultPort, "127.0.0.1", "/gen/10?failfirst=99&failwith=drop",
       err::kHttpInvalidServerResponse},
      {"redirect to https", servers_->faultPort, "127.0.0.1", "/r?redirect=https://127.0.0.1/x",
       err::kInternetHttpToHttpsOnRedir},
      {"redirect to ftp", servers_->faultPort, "127.0.0.1", "/r?redirect=ftp://127.0.0.1/x", err::kHttpRedirectFailed},
      {"redirect loop", servers_->nginxPort, "127.0.0.1", "/loop", err::kHttpRedirectFailed},
  };
  // Wine's WinINet takes a connection closed without a reply for a reply,
  // follows a redirect to https and does not follow one to ftp.
  const std::vector<std::string> wineDiffers = {"closed without a reply", "redirect to https", "redirect to ftp"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (kovtest::UnderWine() &&
        std::find(wineDiffers.begin(), wineDiffers.end(), c.name) != wineDiffers.end()) {
      std::printf("skipped under Wine: %s\n", c.name);
      continue;
    }
    auto connection = http::Connection::Open(*session_, c.host, c.port, "", "");
    ASSERT_NE(connection, nullptr);
    auto request = http::Request::Open(*connection, "GET", c.object, kFlags);
    ASSERT_NE(request, nullptr);
    platform::SetLastError(0);
    EXPECT_FALSE(request->Send());
    EXPECT_EQ(platform::GetLastError(), c.error);
  }

  struct UrlCase {
    std::string url;
    uint32_t error;
  } urls[] = {
      {"https://127.0.0.1/x", err::kInternetUnrecognizedScheme},
      {"ftp://127.0.0.1/x", err::kInternetUnrecognizedScheme},
      {"127.0.0.1/x", err::kInternetInvalidUrl},
      {"http:///x", err::kInternetInvalidUrl},
      {"http://127.0.0.1:99999/x", err::kInternetInvalidUrl},
  };
  for (const UrlCase& u : urls) {
    SCOPED_TRACE(u.url);
    platform::SetLastError(0);
    EXPECT_EQ(http::Request::OpenUrl(*session_, u.url, 0), nullptr);
    EXPECT_EQ(platform::GetLastError(), u.error);
  }
}

TEST_F(HttpTest, StatusAndLengthQueries) {
  auto missing = Get(servers_->nginxPort, "/http/does-not-exist.bin");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(Status(*missing), "404");

  auto noLength = Get(servers_->faultPort, "/gen/100?cl=none");
  ASSERT_NE(noLength, nullptr);
  EXPECT_EQ(Status(*noLength), "200");
  std::string text;
  EXPECT_FALSE(noLength->QueryContentLength(&text));
  EXPECT_EQ(platform::GetLastError(), err::kHttpHeaderNotFound);

  auto empty = Get(servers_->faultPort, "/gen/100?cl=0");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Length(*empty), "0");
  char byte;
  uint32_t got = 1;
  EXPECT_TRUE(empty->Read(&byte, 1, &got));
  EXPECT_EQ(got, 0u);

  // Above 2 GiB the length comes through as the server wrote it; nothing is read.
  if (kovtest::UnderWine()) {
    // Wine's WinINet reads what is left of a body before it lets the request
    // go, here 5 GB in small pieces.
    std::printf("skipped under Wine: closing a request with 5 GB unread\n");
    return;
  }
  auto huge = Get(servers_->faultPort, "/gen/5000000000");
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(Length(*huge), "5000000000");
}

// A body that ends early or stops is a failed read, never a quiet end.
TEST_F(HttpTest, BrokenBodiesFailTheRead) {
  ASSERT_TRUE(session_->SetReceiveTimeout(500));
  struct Case {
    const char* options;
    size_t delivered;
    uint32_t error;
  } cases[] = {
      {"drop=30000", 30000, err::kInternetConnectionAborted},
      {"drop=30000&reset=1", 30000, err::kInternetConnectionReset},
      {"stall=30000", 30000, err::kInternetTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto request = Get(servers_->faultPort, std::string("/gen/100000?seed=6&") + c.options);
    ASSERT_NE(request, nullptr) << platform::GetLastError();
    std::vector<uint8_t> body;
    EXPECT_FALSE(ReadAll(*request, 1024, &body));
    const uint32_t error = platform::GetLastError();
    if (c.error == err::kInternetConnectionReset) {
      // A reset may also cut off bytes already on their way.
      EXPECT_LE(body.size(), c.delivered);
      EXPECT_TRUE(error == err::kInternetConnectionReset || error == err::kInternetConnectionAborted) << error;
    } else {
      EXPECT_EQ(body.size(), c.delivered);
      EXPECT_EQ(error, c.error);
    }
    std::vector<uint8_t> expected = kovtest::PatternBytes(body.size(), 6);
    EXPECT_EQ(body, expected);
  }
}

TEST_F(HttpTest, AbortEndsBlockedCallsOnOtherThreads) {
  // A read blocked on a body that stopped coming.
  auto request = Get(servers_->faultPort, "/gen/1000?stall=10");
  ASSERT_NE(request, nullptr) << platform::GetLastError();
  std::vector<uint8_t> first(10);
  uint32_t got = 0;
  size_t have = 0;
  while (have < 10 && request->Read(first.data() + have, 10 - static_cast<uint32_t>(have), &got) && got) have += got;
  ASSERT_EQ(have, 10u);
  auto reader = std::async(std::launch::async, [&] {
    char buf[100];
    uint32_t n = 0;
    bool ok = request->Read(buf, sizeof buf, &n);
    return std::make_pair(ok, platform::GetLastError());
  });
  // Let the read get under way and block, so that the abort has to end it.
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  request->Abort();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [ok, error] = reader.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, err::kInternetOperationCancelled);
  // And any later call fails the same way.
  char byte;
  EXPECT_FALSE(request->Read(&byte, 1, &got));
  EXPECT_EQ(platform::GetLastError(), err::kInternetOperationCancelled);
  EXPECT_FALSE(request->Read(&byte, 0, &got));  // also when it asks for nothing
  EXPECT_EQ(platform::GetLastError(), err::kInternetOperationCancelled);

  // A send waiting for a header that never comes.
  connection_ = http::Connection::Open(*session_, "127.0.0.1", servers_->faultPort, "", "");
  auto hanging = http::Request::Open(*connection_, "GET", "/gen/10?hang=1", kFlags);
  ASSERT_NE(hanging, nullptr);
  auto sender = std::async(std::launch::async, [&] {
    bool sent = hanging->Send();
    return std::make_pair(sent, platform::GetLastError());
  });
  hanging->Abort();
  ASSERT_EQ(sender.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [sent, sendError] = sender.get();
  EXPECT_FALSE(sent);
  EXPECT_EQ(sendError, err::kInternetOperationCancelled);
}

// A reader that stops after one byte must stop the transfer: the server ends
// up blocked with most of the body unsent, instead of the client taking it all.
TEST_F(HttpTest, BodyIsStreamedNotBuffered) {
  const std::string key = "http-streamed";
  ResetKey(key);
  constexpr uint64_t kSize = 256ull << 20;
  auto request = Get(servers_->faultPort, "/gen/" + std::to_string(kSize) + "?key=" + key);
  ASSERT_NE(request, nullptr) << platform::GetLastError();
  char byte;
  uint32_t got = 0;
  ASSERT_TRUE(request->Read(&byte, 1, &got));
  ASSERT_EQ(got, 1u);
  EXPECT_EQ(static_cast<uint8_t>(byte), kovtest::PatternByte(0));

  // Wait until the server is held up, or has sent everything (the fault).
  uint64_t blocked = 0;
  for (int i = 0; i < 600 && blocked == 0 && Counter(key, "active") == 1; ++i) {
    blocked = Counter(key, "blocked");
    if (blocked == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(blocked, 1u) << "the server was never held up by the client";
  // Kernel buffers on both sides hold some megabytes; the client holds a small window.
  EXPECT_LT(Counter(key, "bytes"), kSize / 4);
}

TEST_F(HttpTest, ConnectionLimitPerServerHoldsSendsBack) {
  if (kovtest::UnderWine()) GTEST_SKIP() << "Wine's WinINet takes the per-server limit but does not hold sends back";
  struct Restore {
    ~Restore() { http::SetMaxConnectionsPerServer(100, 100); }
  } restore;
  ASSERT_TRUE(http::SetMaxConnectionsPerServer(1, 1));
  const std::string key = "http-limit";
  ResetKey(key);
  auto holder = Get(servers_->faultPort, "/gen/1000?stall=1");
  ASSERT_NE(holder, nullptr);

  auto connection = http::Connection::Open(*session_, "127.0.0.1", servers_->faultPort, "", "");
  auto waiting = http::Request::Open(*connection, "GET", "/gen/10?key=" + key, kFlags);
  auto sender = std::async(std::launch::async, [&] { return waiting->Send(); });
  EXPECT_EQ(sender.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  holder.reset();  // frees the slot
  ASSERT_EQ(sender.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(sender.get());
  EXPECT_EQ(Status(*waiting), "200");
}

#ifndef _WIN32
// The proxy comes from the environment; loopback never goes through it.
TEST_F(HttpTest, ProxyFromEnvironment) {
  const std::string key = "http-proxied";
  ResetKey(key);
  const std::string proxy = servers_->FaultUrl("");
  const char* old = std::getenv("http_proxy");
  std::string saved = old ? old : "";
  ::setenv("http_proxy", proxy.c_str(), 1);
  auto proxied = http::Session::Open("test");
  if (old) ::setenv("http_proxy", saved.c_str(), 1); else ::unsetenv("http_proxy");
  ASSERT_NE(proxied, nullptr);

  // A name nobody resolves: only the proxy (the fault server) can answer.
  auto viaProxy = http::Request::OpenUrl(*proxied, "http://kov-upstream.invalid/gen/64?seed=3&key=" + key, 0);
  ASSERT_NE(viaProxy, nullptr) << platform::GetLastError();
  std::vector<uint8_t> body;
  ASSERT_TRUE(ReadAll(*viaProxy, 1024, &body));
  EXPECT_EQ(body, kovtest::PatternBytes(64, 3));
  EXPECT_EQ(Counter(key, "requests"), 1u);

  const std::string object = servers_->PutFile("http/direct.bin", kovtest::PatternBytes(10));
  auto direct = http::Request::OpenUrl(*proxied, servers_->NginxUrl(object), 0);
  ASSERT_NE(direct, nullptr) << platform::GetLastError();
  EXPECT_EQ(Status(*direct), "200");  // the fault server would have said 404
}
#endif

}  // namespace
