// The HTTP client on WinINet.
#include "platform/http.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/error.h"
#include "win32/win.h"

namespace platform::http {
namespace {

class WinSession final : public Session {
 public:
  explicit WinSession(HINTERNET handle) : handle_(handle) {}
  ~WinSession() override { ::InternetCloseHandle(handle_); }
  bool SetConnectTimeout(uint32_t milliseconds) override {
    return SetOption(INTERNET_OPTION_CONNECT_TIMEOUT, milliseconds);
  }
  bool SetReceiveTimeout(uint32_t milliseconds) override {
    return SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, milliseconds);
  }
  HINTERNET handle() const { return handle_; }

 private:
  bool SetOption(DWORD option, DWORD value) {
    return ::InternetSetOptionA(handle_, option, &value, sizeof(value)) != FALSE;
  }
  HINTERNET handle_;
};

class WinConnection final : public Connection {
 public:
  explicit WinConnection(HINTERNET handle) : handle_(handle) {}
  ~WinConnection() override { ::InternetCloseHandle(handle_); }
  HINTERNET handle() const { return handle_; }

 private:
  HINTERNET handle_;
};

// A request handle that another thread may close (Abort) to end a blocked
// call, as WinINet programs cancel. The object stays valid after Abort; every
// later call fails with 12017.
class WinRequest final : public Request {
 public:
  WinRequest(HINTERNET handle, bool sent) : handle_(handle), sent_(sent) {}
  ~WinRequest() override { Abort(); }

  bool Send() override {
    if (sent_) return true;  // opened by URL: sent already
    HINTERNET h = Enter();
    if (!h) return false;
    BOOL ok = ::HttpSendRequestA(h, nullptr, 0, nullptr, 0);
    return Leave(ok != FALSE);
  }

  bool QueryStatusCode(std::string* text) override { return Query(HTTP_QUERY_STATUS_CODE, text); }
  bool QueryContentLength(std::string* text) override { return Query(HTTP_QUERY_CONTENT_LENGTH, text); }

  bool Read(void* buffer, uint32_t size, uint32_t* read) override {
    if (read) *read = 0;
    HINTERNET h = Enter();
    if (!h) return false;
    DWORD n = 0;
    BOOL ok = ::InternetReadFile(h, buffer, size, &n);
    if (ok && read) *read = n;
    return Leave(ok != FALSE);
  }

  void Abort() override {
    HINTERNET h = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      aborted_ = true;
      h = handle_;
      handle_ = nullptr;
    }
    // Closing the handle ends a call blocked in it on another thread; WinINet
    // keeps the handle's object alive until that call has returned.
    if (h) ::InternetCloseHandle(h);
  }

 private:
  HINTERNET Enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (aborted_ || !handle_) {
      ::SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
      return nullptr;
    }
    return handle_;
  }

  // A call that failed because the handle was closed under it reports the
  // cancellation.
  bool Leave(bool ok) {
    if (ok) return true;
    DWORD error = ::GetLastError();
    std::lock_guard<std::mutex> lock(mutex_);
    ::SetLastError(aborted_ ? ERROR_INTERNET_OPERATION_CANCELLED : error);
    return false;
  }

  bool Query(DWORD what, std::string* text) {
    HINTERNET h = Enter();
    if (!h) return false;
    char buffer[64] = {};
    DWORD length = sizeof(buffer) - 1;
    BOOL ok = ::HttpQueryInfoA(h, what, buffer, &length, nullptr);
    if (ok && text) text->assign(buffer, length);
    return Leave(ok != FALSE);
  }

  std::mutex mutex_;
  HINTERNET handle_;
  bool aborted_ = false;
  const bool sent_;
};

bool StartsWithHttp(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (url.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

}  // namespace

bool SetMaxConnectionsPerServer(uint32_t perServer, uint32_t perHttp10Server) {
  DWORD a = perServer, b = perHttp10Server;
  return ::InternetSetOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &a, sizeof(a)) &&
         ::InternetSetOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &b, sizeof(b));
}

std::unique_ptr<Session> Session::Open(std::string_view agent) {
  HINTERNET h = ::InternetOpenA(std::string(agent).c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!h) return nullptr;
  auto session = std::make_unique<WinSession>(h);
  session->SetReceiveTimeout(30000);
  return session;
}

std::unique_ptr<Connection> Connection::Open(Session& session, std::string_view host, uint16_t port,
                                             std::string_view user, std::string_view password) {
  std::string h(host), u(user), p(password);
  HINTERNET c = ::InternetConnectA(static_cast<WinSession&>(session).handle(), h.c_str(),
                                   port ? port : INTERNET_DEFAULT_HTTP_PORT, u.empty() ? nullptr : u.c_str(),
                                   p.empty() ? nullptr : p.c_str(), INTERNET_SERVICE_HTTP, 0, 0);
  if (!c) return nullptr;
  return std::make_unique<WinConnection>(c);
}

std::unique_ptr<Request> Request::Open(Connection& connection, std::string_view verb, std::string_view object,
                                       uint32_t flags) {
  std::string v(verb), o(object);
  const char* accept[] = {"*/*", nullptr};
  HINTERNET r = ::HttpOpenRequestA(static_cast<WinConnection&>(connection).handle(), v.c_str(), o.c_str(),
                                   "HTTP/1.1", nullptr, accept, flags, 0);
  if (!r) return nullptr;
  return std::make_unique<WinRequest>(r, false);
}

std::unique_ptr<Request> Request::OpenUrl(Session& session, std::string_view url, uint32_t flags) {
  if (!StartsWithHttp(url)) {
    ::SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return nullptr;
  }
  HINTERNET r = ::InternetOpenUrlA(static_cast<WinSession&>(session).handle(), std::string(url).c_str(), nullptr,
                                   0, flags, 0);
  if (!r) return nullptr;
  return std::make_unique<WinRequest>(r, true);
}

}  // namespace platform::http
