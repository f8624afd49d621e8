// The HTTP client on WinINet.
//
// The session runs WinINet in its asynchronous mode so that a call blocked on
// the network can be given up at once from another thread (Abort): the
// calling thread waits for WinINet's completion callback or for the abort,
// whichever comes first. Closing the handle alone would do on Windows, but
// not everywhere WinINet is emulated. An operation that has been given up
// may still complete inside WinINet later; its buffers and its state are
// then freed by the completion callback, never by the caller.
#include "platform/http.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/error.h"
#include "win32/win.h"

namespace platform::http {
namespace {

// The timeouts of a session, shared with its connections and requests.
struct Timeouts {
  std::atomic<uint32_t> connectMs{60000};
  std::atomic<uint32_t> receiveMs{30000};
};

// One WinINet operation at a time of a request, between the caller and the
// completion callback.
struct Operation {
  enum State { kIdle, kPending, kCompleted, kAbandoned };
  std::atomic<int> state{kIdle};
  HANDLE done = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD_PTR result = 0;
  DWORD error = 0;
  std::atomic<HINTERNET> created{nullptr};  // InternetOpenUrl's handle
  std::atomic<uint64_t> sentAt{0};          // tick of the last request sent (redirects send again)
  std::atomic<uint32_t> sends{0};           // requests sent by this operation
  std::vector<char> buffer;                 // reads land here, not in the caller's memory
  DWORD bytesRead = 0;

  ~Operation() { ::CloseHandle(done); }
};

void CALLBACK StatusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
  // Only the statuses that come while an operation is under way touch it: an
  // abandoned one is gone once it has completed, and WinINet may report more
  // about its handle after that (HANDLE_CLOSING, CONNECTION_CLOSED, ...).
  auto* op = reinterpret_cast<Operation*>(context);
  if (!op) return;
  if (status == INTERNET_STATUS_REQUEST_SENT) {
    op->sentAt = ::GetTickCount64();
    ++op->sends;
    return;
  }
  if (!info) return;
  if (status == INTERNET_STATUS_HANDLE_CREATED) {
    op->created = reinterpret_cast<HINTERNET>(static_cast<INTERNET_ASYNC_RESULT*>(info)->dwResult);
  } else if (status == INTERNET_STATUS_REQUEST_COMPLETE) {
    auto* r = static_cast<INTERNET_ASYNC_RESULT*>(info);
    op->result = r->dwResult;
    op->error = r->dwError;
    int expected = Operation::kPending;
    if (!op->state.compare_exchange_strong(expected, Operation::kCompleted) && expected == Operation::kAbandoned) {
      delete op;  // its caller has gone: this is the last word about it
      return;
    }
    ::SetEvent(op->done);
  }
}

class WinSession final : public Session {
 public:
  WinSession(HINTERNET handle, std::shared_ptr<Timeouts> timeouts) : handle_(handle), timeouts_(std::move(timeouts)) {}
  ~WinSession() override { ::InternetCloseHandle(handle_); }
  bool SetConnectTimeout(uint32_t milliseconds) override {
    if (!SetOption(INTERNET_OPTION_CONNECT_TIMEOUT, milliseconds)) return false;
    timeouts_->connectMs = milliseconds;
    return true;
  }
  bool SetReceiveTimeout(uint32_t milliseconds) override {
    if (!SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, milliseconds)) return false;
    timeouts_->receiveMs = milliseconds;
    return true;
  }
  HINTERNET handle() const { return handle_; }
  const std::shared_ptr<Timeouts>& timeouts() const { return timeouts_; }

 private:
  bool SetOption(DWORD option, DWORD value) {
    return ::InternetSetOptionA(handle_, option, &value, sizeof(value)) != FALSE;
  }
  HINTERNET handle_;
  std::shared_ptr<Timeouts> timeouts_;
};

class WinConnection final : public Connection {
 public:
  WinConnection(HINTERNET handle, std::shared_ptr<Timeouts> timeouts) : handle_(handle), timeouts_(std::move(timeouts)) {}
  ~WinConnection() override { ::InternetCloseHandle(handle_); }
  HINTERNET handle() const { return handle_; }
  const std::shared_ptr<Timeouts>& timeouts() const { return timeouts_; }

 private:
  HINTERNET handle_;
  std::shared_ptr<Timeouts> timeouts_;
};

// Waits for an operation that WinINet took on asynchronously: until it
// completes, the abort event is set, or the time limit passes.
enum class Outcome { kCompleted, kAborted, kTimedOut, kRedirectLoop };
Outcome WaitFor(Operation& op, HANDLE abort, DWORD limitMs) {
  HANDLE handles[2] = {op.done, abort};
  DWORD r = ::WaitForMultipleObjects(abort ? 2 : 1, handles, FALSE, limitMs);
  if (r == WAIT_OBJECT_0) return Outcome::kCompleted;
  return r == WAIT_OBJECT_0 + 1 ? Outcome::kAborted : Outcome::kTimedOut;
}

// A send waits for the reply's header: within the connect time-out until the
// request has gone out, then within the receive time-out after the last
// request sent (a redirect sends again). Past that, and a second of grace,
// it counts as timed out even where WinINet itself would wait on; and so
// many redirects count as a loop, as WinINet's own limit has it.
constexpr uint32_t kMaxSends = 1 + 100;
Outcome WaitForReply(Operation& op, HANDLE abort, const Timeouts& timeouts) {
  const uint64_t start = ::GetTickCount64();
  for (;;) {
    if (op.sends.load() > kMaxSends) return Outcome::kRedirectLoop;
    const uint64_t sent = op.sentAt.load();
    const uint64_t deadline = sent ? sent + timeouts.receiveMs + 1000
                                   : start + uint64_t{timeouts.connectMs} + timeouts.receiveMs + 1000;
    const uint64_t now = ::GetTickCount64();
    if (now >= deadline) return Outcome::kTimedOut;
    // Look again now and then: a redirect moves the deadline.
    Outcome outcome = WaitFor(op, abort, static_cast<DWORD>(std::min<uint64_t>(deadline - now, 250)));
    if (outcome != Outcome::kTimedOut) return outcome;
  }
}

class WinRequest final : public Request {
 public:
  WinRequest(HINTERNET handle, Operation* op, std::shared_ptr<Timeouts> timeouts, bool sent)
      : handle_(handle), op_(op), timeouts_(std::move(timeouts)), sent_(sent) {}

  ~WinRequest() override {
    Abort();
    // An operation still inside WinINet is freed by its completion.
    if (op_ && op_->state.load() != Operation::kAbandoned) delete op_;
    ::CloseHandle(abort_);
  }

  bool Send() override {
    if (sent_) return true;  // opened by URL: sent already
    return Run([](HINTERNET h, Operation& op) {
      op.sentAt = 0;
      op.sends = 0;
      return ::HttpSendRequestA(h, nullptr, 0, nullptr, 0);
    }, Wait::kReply);
  }

  bool QueryStatusCode(std::string* text) override { return Query(HTTP_QUERY_STATUS_CODE, text); }
  bool QueryContentLength(std::string* text) override { return Query(HTTP_QUERY_CONTENT_LENGTH, text); }

  bool QueryHeader(std::string_view name, std::string* text) override {
    return Query(HTTP_QUERY_CUSTOM, text, name);
  }

  bool Read(void* buffer, uint32_t size, uint32_t* read) override {
    if (read) *read = 0;
    // First wait until some of the body is there (0 at its end), then take
    // no more than that: a read gives what has arrived instead of waiting
    // for its buffer to fill, and the time-out counts from the last data.
    if (size > 0 && !Run(
            [](HINTERNET h, Operation& op) {
              op.bytesRead = 0;
              return ::InternetQueryDataAvailable(h, &op.bytesRead, 0, 0);
            },
            Wait::kRead)) {
      return false;
    }
    // With size 0 nothing was asked of WinINet yet, and an operation given up
    // earlier has left no op_ to look at.
    const DWORD available = size > 0 ? std::min<DWORD>(op_->bytesRead, size) : 0;
    bool ok = available == 0 && size > 0
                  ? true
                  : Run(
                        [available](HINTERNET h, Operation& op) {
                          op.buffer.resize(available);
                          op.bytesRead = 0;
                          return ::InternetReadFile(h, op.buffer.data(), available, &op.bytesRead);
                        },
                        Wait::kRead);
    if (!ok) return false;
    if (available == 0) op_->bytesRead = 0;
    // Run has taken the operation back: its buffer is ours again.
    const DWORD n = std::min<DWORD>(op_->bytesRead, size);
    if (n) std::memcpy(buffer, op_->buffer.data(), n);
    bodyRead_ += n;
    if (n == 0 && size > 0 && EndedEarly()) {
      ::SetLastError(ERROR_INTERNET_CONNECTION_ABORTED);
      return false;
    }
    if (read) *read = n;
    return true;
  }

  void Abort() override {
    HINTERNET h = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      aborted_ = true;
      h = handle_;
      handle_ = nullptr;
    }
    ::SetEvent(abort_);
    // Closing the handle also ends what WinINet still does for it.
    if (h) ::InternetCloseHandle(h);
  }

 private:
  // The end of the body came before the length the header announced: the
  // connection was closed early, which WinINet reports as a plain end.
  bool EndedEarly() {
    std::string text;
    if (!Query(HTTP_QUERY_CONTENT_LENGTH, &text)) return false;
    uint64_t length = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    return bodyRead_ < length;
  }

  // What an operation waits for besides its completion and the abort: a
  // send for the reply's header (WaitForReply), a read for data to arrive
  // within the receive time-out and a second (WinINet's own time-out comes
  // first; not every WinINet applies it in its asynchronous mode).
  enum class Wait { kReply, kRead };

  // Starts a WinINet call and waits for its end or the abort.
  template <typename Call>
  bool Run(Call call, Wait wait) {
    HINTERNET h = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (aborted_ || !handle_ || !op_) {
        ::SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
        return false;
      }
      h = handle_;
    }
    Operation& op = *op_;
    ::ResetEvent(op.done);
    op.state = Operation::kPending;
    if (call(h, op)) {
      op.state = Operation::kIdle;
      return Finish(true, ERROR_SUCCESS);
    }
    DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING) {
      op.state = Operation::kIdle;
      return Finish(false, error);
    }
    Outcome outcome = wait == Wait::kReply
                          ? WaitForReply(op, abort_, *timeouts_)
                          : WaitFor(op, abort_, static_cast<DWORD>(std::min<uint64_t>(
                                                    uint64_t{timeouts_->receiveMs} + 1000, 0xFFFFFFF0u)));
    if (outcome == Outcome::kCompleted) {
      op.state = Operation::kIdle;
      return Finish(op.result != 0, op.result ? ERROR_SUCCESS : op.error);
    }
    // Give the operation up, unless it completed in the meantime.
    int expected = Operation::kPending;
    if (op.state.compare_exchange_strong(expected, Operation::kAbandoned)) {
      op_ = nullptr;  // the completion callback frees it
      if (outcome != Outcome::kAborted) {
        Abort();
        ::SetLastError(outcome == Outcome::kTimedOut ? ERROR_INTERNET_TIMEOUT : ERROR_HTTP_REDIRECT_FAILED);
        return false;
      }
      ::SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
      return false;
    }
    // The completion won: its callback is about to signal. Let it, so that
    // the signal reaches neither the next operation nor a freed one.
    ::WaitForSingleObject(op.done, INFINITE);
    op.state = Operation::kIdle;
    return Finish(op.result != 0, op.result ? ERROR_SUCCESS : op.error);
  }

  // A call that ended because the handle was closed under it reports the
  // cancellation, whatever it got.
  bool Finish(bool ok, DWORD error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (aborted_) {
      ::SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
      return false;
    }
    ::SetLastError(error);
    return ok;
  }

  bool Query(DWORD what, std::string* text, std::string_view custom = {}) {
    HINTERNET h = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (aborted_ || !handle_) {
        ::SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
        return false;
      }
      h = handle_;
    }
    // HTTP_QUERY_CUSTOM takes the header's name in the buffer.
    std::vector<char> buffer(std::max<size_t>(1024, custom.size() + 1), '\0');
    std::copy(custom.begin(), custom.end(), buffer.begin());
    DWORD length = static_cast<DWORD>(buffer.size() - 1);
    BOOL ok = ::HttpQueryInfoA(h, what, buffer.data(), &length, nullptr);
    if (!ok && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER && length < (1u << 16)) {
      buffer.assign(length + 1, '\0');
      std::copy(custom.begin(), custom.end(), buffer.begin());
      length = static_cast<DWORD>(buffer.size() - 1);
      ok = ::HttpQueryInfoA(h, what, buffer.data(), &length, nullptr);
    }
    if (ok && text) text->assign(buffer.data(), length);
    return Finish(ok != FALSE, ::GetLastError());
  }

  std::mutex mutex_;
  HINTERNET handle_;
  uint64_t bodyRead_ = 0;
  Operation* op_;  // null once an operation has been given up
  std::shared_ptr<Timeouts> timeouts_;
  HANDLE abort_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  bool aborted_ = false;
  const bool sent_;
};

// The URL check InternetOpenUrl makes, done before WinINet sees the URL so
// that every WinINet answers alike: "http://[user[:password]@]host[:port]..."
// or 0 and the error number (12005 malformed, 12006 another scheme).
DWORD CheckHttpUrl(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return ERROR_INTERNET_INVALID_URL;
  std::string scheme(url.substr(0, sep));
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return ERROR_INTERNET_INVALID_URL;
    if (c >= 'A' && c <= 'Z') scheme[i] = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme != "http") return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return ERROR_INTERNET_INVALID_URL;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return ERROR_INTERNET_INVALID_URL;
    if (!after.empty()) port = after.substr(1);
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return ERROR_INTERNET_INVALID_URL;
  if (!port.empty()) {
    if (port.size() > 5) return ERROR_INTERNET_INVALID_URL;
    uint32_t number = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return ERROR_INTERNET_INVALID_URL;
      number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    if (number == 0 || number > 65535) return ERROR_INTERNET_INVALID_URL;
  }
  return ERROR_SUCCESS;
}

}  // namespace

bool SetMaxConnectionsPerServer(uint32_t perServer, uint32_t perHttp10Server) {
  DWORD a = perServer, b = perHttp10Server;
  return ::InternetSetOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &a, sizeof(a)) &&
         ::InternetSetOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &b, sizeof(b));
}

std::unique_ptr<Session> Session::Open(std::string_view agent) {
  HINTERNET h = ::InternetOpenA(std::string(agent).c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                                INTERNET_FLAG_ASYNC);
  if (!h) return nullptr;
  if (::InternetSetStatusCallbackA(h, StatusCallback) == INTERNET_INVALID_STATUS_CALLBACK) {
    DWORD error = ::GetLastError();
    ::InternetCloseHandle(h);
    ::SetLastError(error);
    return nullptr;
  }
  auto session = std::make_unique<WinSession>(h, std::make_shared<Timeouts>());
  DWORD connect = 0, size = sizeof(connect);
  if (::InternetQueryOptionA(h, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, &size)) {
    session->timeouts()->connectMs = connect;
  }
  session->SetReceiveTimeout(30000);
  return session;
}

std::unique_ptr<Connection> Connection::Open(Session& session, std::string_view host, uint16_t port,
                                             std::string_view user, std::string_view password) {
  auto& s = static_cast<WinSession&>(session);
  std::string h(host), u(user), p(password);
  // Context 0: the connection itself reports nothing (InternetConnect for
  // HTTP completes at once, as nothing goes over the network yet).
  HINTERNET c = ::InternetConnectA(s.handle(), h.c_str(), port ? port : INTERNET_DEFAULT_HTTP_PORT,
                                   u.empty() ? nullptr : u.c_str(), p.empty() ? nullptr : p.c_str(),
                                   INTERNET_SERVICE_HTTP, 0, 0);
  if (!c) return nullptr;
  return std::make_unique<WinConnection>(c, s.timeouts());
}

std::unique_ptr<Request> Request::Open(Connection& connection, std::string_view verb, std::string_view object,
                                       uint32_t flags) {
  auto& c = static_cast<WinConnection&>(connection);
  std::string v(verb), o(object);
  const char* accept[] = {"*/*", nullptr};
  auto op = std::make_unique<Operation>();
  HINTERNET r = ::HttpOpenRequestA(c.handle(), v.c_str(), o.c_str(), "HTTP/1.1", nullptr, accept, flags,
                                   reinterpret_cast<DWORD_PTR>(op.get()));
  if (!r) return nullptr;
  return std::make_unique<WinRequest>(r, op.release(), c.timeouts(), false);
}

std::unique_ptr<Request> Request::OpenUrl(Session& session, std::string_view url, uint32_t flags) {
  if (DWORD error = CheckHttpUrl(url)) {
    ::SetLastError(error);
    return nullptr;
  }
  auto& s = static_cast<WinSession&>(session);
  auto op = std::make_unique<Operation>();
  op->state = Operation::kPending;
  HINTERNET r = ::InternetOpenUrlA(s.handle(), std::string(url).c_str(), nullptr, 0, flags,
                                   reinterpret_cast<DWORD_PTR>(op.get()));
  if (!r && ::GetLastError() == ERROR_IO_PENDING) {
    // Opening waits for the reply's header (no one can abort it yet).
    Outcome outcome = WaitForReply(*op, nullptr, *s.timeouts());
    if (outcome != Outcome::kCompleted) {
      int expected = Operation::kPending;
      if (op->state.compare_exchange_strong(expected, Operation::kAbandoned)) {
        HINTERNET created = op->created.load();
        op.release();  // the completion callback frees it
        if (created) ::InternetCloseHandle(created);
        ::SetLastError(outcome == Outcome::kTimedOut ? ERROR_INTERNET_TIMEOUT : ERROR_HTTP_REDIRECT_FAILED);
        return nullptr;
      }
      // The completion won: wait for its signal, which must not reach a read.
      ::WaitForSingleObject(op->done, INFINITE);
    }
    r = reinterpret_cast<HINTERNET>(op->result);
    if (!r) {
      if (HINTERNET created = op->created.load()) ::InternetCloseHandle(created);
      ::SetLastError(op->error);
    }
  }
  op->state = Operation::kIdle;
  if (!r) return nullptr;
  return std::make_unique<WinRequest>(r, op.release(), s.timeouts(), true);
}

}  // namespace platform::http
