// The HTTP client, in the shape of the WinINet calls the download engine makes:
// a session (InternetOpen), connections (InternetConnect), GET requests
// (HttpOpenRequest, HttpSendRequest), status and Content-Length queries as text
// (HttpQueryInfo), body reads (InternetReadFile), and URL opens
// (InternetOpenUrl). WinINet on Windows; libcurl on Linux.
//
// Failures return false / null and record WinINet's error numbers (error.h):
// 12002 time-out, 12007 name not resolved, 12029 cannot connect, 12030/12031
// connection aborted/reset, 12152 invalid server response, 12150 header not
// found, 12005/12006 bad URL, 12017 cancelled. Redirects (301, 302, 303, 307,
// 308) are followed as WinINet follows them; the queries then describe the
// final response. Bodies are streamed: a read never holds more than a small
// window of the body in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::http {

// Request flags, WinINet's values.
enum RequestFlags : uint32_t {
  kFlagReload = 0x80000000u,        // INTERNET_FLAG_RELOAD
  kFlagNoCacheWrite = 0x04000000u,  // INTERNET_FLAG_NO_CACHE_WRITE
};

// Process-wide connection limits (INTERNET_OPTION_MAX_CONNS_PER_SERVER and
// ..._PER_1_0_SERVER).
bool SetMaxConnectionsPerServer(uint32_t perServer, uint32_t perHttp10Server);

class Session {
 public:
  // InternetOpen with the system's proxy settings (on Linux: http_proxy,
  // HTTP_PROXY and no_proxy from the environment). Null on failure.
  static std::unique_ptr<Session> Open(std::string_view agent);
  virtual ~Session() = default;
  // INTERNET_OPTION_CONNECT_TIMEOUT.
  virtual bool SetConnectTimeout(uint32_t milliseconds) = 0;
  // INTERNET_OPTION_RECEIVE_TIMEOUT: how long a read or the wait for a reply
  // may see no data before it fails with 12002 (default 30 s).
  virtual bool SetReceiveTimeout(uint32_t milliseconds) = 0;
};

class Connection {
 public:
  // InternetConnect for the HTTP service. Like WinINet, nothing goes over the
  // network yet. Port 0 means 80. Empty user/password mean none.
  static std::unique_ptr<Connection> Open(Session& session, std::string_view host, uint16_t port,
                                          std::string_view user, std::string_view password);
  virtual ~Connection() = default;
};

class Request {
 public:
  // HttpOpenRequest(verb, object, "HTTP/1.1", accept "*/*", flags).
  static std::unique_ptr<Request> Open(Connection& connection, std::string_view verb,
                                       std::string_view object, uint32_t flags);
  // InternetOpenUrl: opens and sends at once. Only "http://" URLs are handled
  // (12006 for another scheme). The session must outlive the request.
  static std::unique_ptr<Request> OpenUrl(Session& session, std::string_view url, uint32_t flags);
  virtual ~Request() = default;

  // HttpSendRequest without extra headers or body: returns once the header of
  // the final response has arrived.
  virtual bool Send() = 0;
  // HttpQueryInfo(HTTP_QUERY_STATUS_CODE) as text ("200").
  virtual bool QueryStatusCode(std::string* text) = 0;
  // HttpQueryInfo(HTTP_QUERY_CONTENT_LENGTH) as text; false with 12150 when
  // the response has none.
  virtual bool QueryContentLength(std::string* text) = 0;
  // HttpQueryInfo(HTTP_QUERY_CUSTOM): the first header of that name (any
  // letter case) of the final response; false with 12150 when it has none.
  virtual bool QueryHeader(std::string_view name, std::string* text) = 0;
  // InternetReadFile: up to size bytes; *read 0 with true at the end of the body.
  virtual bool Read(void* buffer, uint32_t size, uint32_t* read) = 0;
  // Thread-safe: makes a pending or later Send/Read on another thread fail
  // at once with 12017 (what closing a WinINet handle does to a blocked call).
  virtual void Abort() = 0;
};

}  // namespace platform::http
