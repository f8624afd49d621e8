// TCP sockets against the fault server on 127.0.0.1: name resolution, the
// Winsock error numbers the range workers see, a hand-built ranged GET, and
// the ways a receive ends (would-block, time-out, shutdown from another
// thread).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "test_support.h"

namespace {

namespace net = platform::net;
namespace wsa = net::wsa;

constexpr uint32_t kLoopback = 0x0100007Fu;  // 127.0.0.1 in network byte order

// A socket connected to 127.0.0.1:port.
net::Socket ConnectLocal(uint16_t port) {
  net::Socket s;
  EXPECT_TRUE(s.Create()) << net::LastSocketError();
  EXPECT_TRUE(s.Connect(kLoopback, port)) << net::LastSocketError();
  return s;
}

void SendText(net::Socket& s, const std::string& text) {
  ASSERT_EQ(s.Send(text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()))
      << net::LastSocketError();
}

std::string ReceiveAll(net::Socket& s) {
  std::string all;
  char buf[4096];
  for (int n; (n = s.ReceiveWithTimeout(buf, sizeof buf, 30000)) > 0;) all.append(buf, static_cast<size_t>(n));
  return all;
}

std::string Get(uint16_t port, const std::string& target) {
  net::Socket s = ConnectLocal(port);
  SendText(s, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string reply = ReceiveAll(s);
  size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

// A connection to the fault server whose request is never answered.
net::Socket HangingConnection(uint16_t port) {
  net::Socket s = ConnectLocal(port);
  SendText(s, "GET /gen/10?hang=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  return s;
}

TEST(SocketResolve, LocalNamesGiveLoopback) {
  for (const char* name : {"127.0.0.1", "localhost"}) {
    uint32_t address = 0;
    ASSERT_TRUE(net::ResolveIPv4(name, &address)) << name << ": " << net::LastSocketError();
    EXPECT_EQ(address & 0xFFu, 127u) << name;  // first octet, in network order
  }
  uint32_t address = 0;
  ASSERT_TRUE(net::ResolveIPv4("127.0.0.1", &address));
  EXPECT_EQ(address, kLoopback);
}

TEST(SocketResolve, UnknownNameIsHostNotFound) {
  uint32_t address = 0;
  EXPECT_FALSE(net::ResolveIPv4("no-such-host.invalid", &address));
  // A machine whose name server cannot be reached says "try again" instead.
  const int error = net::LastSocketError();
  EXPECT_TRUE(error == wsa::kHostNotFound || error == wsa::kTryAgain) << error;
  EXPECT_FALSE(net::ResolveIPv4("", &address));
  EXPECT_EQ(net::LastSocketError(), wsa::kHostNotFound);
}

TEST(SocketConnect, ClosedPortIsRefused) {
  KOV_REQUIRE_SERVERS(servers);
  int closedPort = std::stoi(Get(servers->faultPort, "/closed-port"));
  net::Socket s;
  ASSERT_TRUE(s.Create());
  EXPECT_FALSE(s.Connect(kLoopback, static_cast<uint16_t>(closedPort)));
  EXPECT_EQ(net::LastSocketError(), wsa::kConnectionRefused);
}

// The request the segment workers build, byte for byte.
TEST(SocketExchange, HandBuiltRangedGet) {
  KOV_REQUIRE_SERVERS(servers);
  uint32_t address = 0;
  ASSERT_TRUE(net::ResolveIPv4("127.0.0.1", &address));
  net::Socket s;
  ASSERT_TRUE(s.Create());
  ASSERT_TRUE(s.Connect(address, servers->faultPort)) << net::LastSocketError();
  SendText(s,
           "GET /gen/10000/seg.bin?seed=9 HTTP/1.1\r\nHost:127.0.0.1\r\nAccept:*/*\r\n"
           "Range: bytes=1000-4000\r\nConection:Keep-Alive\r\n\r\n");
  std::string reply = ReceiveAll(s);
  size_t end = reply.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << reply;
  EXPECT_EQ(reply.substr(0, 13), "HTTP/1.1 206 ");
  EXPECT_NE(reply.find("Content-Range: bytes 1000-4000/10000\r\n"), std::string::npos);
  std::vector<uint8_t> body(reply.begin() + static_cast<std::ptrdiff_t>(end + 4), reply.end());
  std::vector<uint8_t> all = kovtest::PatternBytes(4001, 9);
  EXPECT_EQ(body, std::vector<uint8_t>(all.begin() + 1000, all.end()));
}

TEST(SocketReceive, NonBlockingWithoutDataWouldBlock) {
  KOV_REQUIRE_SERVERS(servers);
  net::Socket s = HangingConnection(servers->faultPort);
  ASSERT_TRUE(s.SetNonBlocking(true));
  char buf[16];
  EXPECT_EQ(s.Receive(buf, sizeof buf), -1);
  EXPECT_EQ(net::LastSocketError(), wsa::kWouldBlock);
  // The same socket still times out properly when waited on.
  EXPECT_EQ(s.ReceiveWithTimeout(buf, sizeof buf, 100), -1);
  EXPECT_EQ(net::LastSocketError(), wsa::kTimedOut);
}

TEST(SocketReceive, TimeOutThenData) {
  KOV_REQUIRE_SERVERS(servers);
  net::Socket idle = HangingConnection(servers->faultPort);
  char buf[64];
  EXPECT_EQ(idle.ReceiveWithTimeout(buf, sizeof buf, 200), -1);
  EXPECT_EQ(net::LastSocketError(), wsa::kTimedOut);

  net::Socket busy = ConnectLocal(servers->faultPort);
  SendText(busy, "GET /gen/10 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_GT(busy.ReceiveWithTimeout(buf, sizeof buf, 30000), 0);
}

TEST(SocketReceive, ShutdownWakesBlockedReceive) {
  KOV_REQUIRE_SERVERS(servers);
  net::Socket s = HangingConnection(servers->faultPort);
  auto receiver = std::async(std::launch::async, [&s] {
    char buf[16];
    return s.Receive(buf, sizeof buf);
  });
  // Whether the receive is already blocked or not, it must end now.
  s.Shutdown();
  ASSERT_EQ(receiver.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_LE(receiver.get(), 0);
  EXPECT_TRUE(s.Close());
}

TEST(SocketSend, PeerGoneFailsWithoutSignal) {
  KOV_REQUIRE_SERVERS(servers);
  net::Socket s = ConnectLocal(servers->faultPort);
  SendText(s, "GET /gen/1000?failfirst=1000&failwith=drop&key=socket-drop HTTP/1.1\r\n\r\n");
  char buf[16];
  EXPECT_EQ(s.ReceiveWithTimeout(buf, sizeof buf, 30000), 0);  // closed without an answer
  // Writing on: the first send may still be queued; a later one fails (and no
  // SIGPIPE ends the process).
  std::string chunk(65536, 'x');
  int result = 0;
  for (int i = 0; i < 100 && result >= 0; ++i) result = s.Send(chunk.data(), static_cast<int>(chunk.size()));
  EXPECT_EQ(result, -1);
  const int error = net::LastSocketError();
  EXPECT_TRUE(error == wsa::kConnectionReset || error == wsa::kConnectionAborted) << error;
}

}  // namespace
