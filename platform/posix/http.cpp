// The HTTP client on libcurl, in WinINet's shape (see platform/http.h): the
// driver of the transfers. The text work (URLs, escaping, header lines) is in
// http_text/, the per-server connection slots in posix/http_slots.*.
//
// Each request owns one curl easy handle driven by its own multi handle, on
// the thread that calls Send or Read; nothing runs in the background. The
// body streams through a small window: when the window is full the write
// callback pauses the transfer (CURL_WRITEFUNC_PAUSE) and Read resumes it
// once the caller has taken enough, so the body is never held whole in
// memory. Abort sets a flag and wakes the multi handle's wait
// (curl_multi_wakeup), which is safe from any thread.
//
// Redirects are followed here rather than by curl, as WinINet follows them:
// 301, 302, 303, 307 and 308 with a Location, for any host, http only (a
// redirect to https fails with 12039, to any other scheme with 12156), at most
// kMaxRedirects times (then 12156). Credentials go only to the host and port
// they were given for. The receive time-out (12002) counts from the start of
// each Send or Read and restarts with every byte that arrives.
//
// Proxies: http_proxy (or HTTP_PROXY) and no_proxy (or NO_PROXY) are read when
// the session opens and given to curl, which matches no_proxy its own way.
// Loopback names and addresses never go through the proxy, as WinINet's
// implicit "<-loopback>" bypass rule has it.
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "http_text.h"
#include "platform/error.h"
#include "posix/http_slots.h"

namespace platform::http {
namespace {

using Clock = std::chrono::steady_clock;
using text::Lower;

constexpr uint32_t kDefaultConnectTimeoutMs = 60000;  // WinINet's default
constexpr uint32_t kDefaultReceiveTimeoutMs = 30000;
constexpr int kMaxRedirects = 10;
constexpr size_t kWindowSize = 512 * 1024;  // body bytes held between reads
constexpr long kReceiveBuffer = 256 * 1024;  // what one receive of the transfer may take

bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

bool CurlReady() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

std::string EnvOr(const char* first, const char* second) {
  for (const char* name : {first, second}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

// The WinINet number for a failed curl transfer.
uint32_t MapCurlError(CURLcode rc, long osErrno) {
  switch (rc) {
    case CURLE_OK: return err::kSuccess;
    case CURLE_OPERATION_TIMEDOUT: return err::kInternetTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return err::kInternetNameNotResolved;
    case CURLE_COULDNT_CONNECT: return err::kInternetCannotConnect;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return osErrno == ECONNRESET || osErrno == EPIPE ? err::kInternetConnectionReset
                                                       : err::kInternetConnectionAborted;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // an HTTP/0.9 reply, the only way to get here
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return err::kHttpInvalidServerResponse;
    case CURLE_URL_MALFORMAT: return err::kInternetInvalidUrl;
    case CURLE_TOO_MANY_REDIRECTS: return err::kHttpRedirectFailed;
    case CURLE_ABORTED_BY_CALLBACK: return err::kInternetOperationCancelled;
    case CURLE_OUT_OF_MEMORY: return err::kNotEnoughMemory;
    default: return err::kInternetInternalError;
  }
}

class SessionImpl final : public Session {
 public:
  explicit SessionImpl(std::string_view agent) : agent_(agent) {
    proxy_ = EnvOr("http_proxy", "HTTP_PROXY");
    noProxy_ = EnvOr("no_proxy", "NO_PROXY");
    if (noProxy_ != "*") noProxy_ += std::string(noProxy_.empty() ? "" : ",") + "localhost,127.0.0.1,::1";
  }
  bool SetConnectTimeout(uint32_t ms) override {
    connectTimeoutMs_ = ms;
    return true;
  }
  bool SetReceiveTimeout(uint32_t ms) override {
    receiveTimeoutMs_ = ms;
    return true;
  }

  const std::string& agent() const { return agent_; }
  const std::string& proxy() const { return proxy_; }
  const std::string& noProxy() const { return noProxy_; }
  uint32_t connectTimeoutMs() const { return connectTimeoutMs_; }
  uint32_t receiveTimeoutMs() const { return receiveTimeoutMs_; }

 private:
  std::string agent_, proxy_, noProxy_;
  std::atomic<uint32_t> connectTimeoutMs_{kDefaultConnectTimeoutMs};
  std::atomic<uint32_t> receiveTimeoutMs_{kDefaultReceiveTimeoutMs};
};

class ConnectionImpl final : public Connection {
 public:
  ConnectionImpl(SessionImpl& session, std::string_view host, uint16_t port, std::string_view user,
                 std::string_view password)
      : session_(session), host_(host), port_(port ? port : 80), user_(user), password_(password) {}
  SessionImpl& session() const { return session_; }
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

 private:
  SessionImpl& session_;
  std::string host_;
  uint16_t port_;
  std::string user_, password_;
};

class RequestImpl final : public Request {
 public:
  RequestImpl(SessionImpl& session, std::string_view verb, const std::string& host, uint16_t port,
              std::string_view object, std::string user, std::string password)
      : session_(session),
        verb_(verb.empty() ? "GET" : std::string(verb)),
        url_("http://" + text::Authority(host, port) + text::EncodeObject(object)),
        originKey_(Lower(text::Authority(host, port))),
        user_(std::move(user)),
        password_(std::move(password)) {}

  ~RequestImpl() override {
    Detach();
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
  }

  bool Init() {
    if (!CurlReady()) return Fail(err::kInternetInternalError);
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (!multi_ || !easy_) return Fail(err::kNotEnoughMemory);
    window_.reserve(kWindowSize);
    CURL* e = easy_;
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_PROXY, session_.proxy().c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, session_.noProxy().c_str());
    if (!session_.agent().empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, session_.agent().c_str());
    if (verb_ == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (verb_ != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb_.c_str());
    }
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &RequestImpl::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &RequestImpl::OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    return true;
  }

  bool Send() override {
    if (aborted_) return Fail(err::kInternetOperationCancelled);
    Detach();
    Reset();
    auto deadline = Clock::now() + std::chrono::milliseconds(session_.receiveTimeoutMs());
    if (uint32_t e = ServerSlots::Get().Acquire(originKey_, deadline, aborted_)) return Fail(e);
    holdsSlot_ = true;
    if (!StartTransfer(url_, true)) {
      Finish(err::kInternetInternalError);
      return false;
    }
    return Drive([this] { return finalHeader_; });
  }

  bool QueryStatusCode(std::string* text) override {
    if (!text) return Fail(err::kInvalidParameter);
    if (!finalHeader_) return Fail(err::kInternetIncorrectHandleState);
    *text = std::to_string(status_);
    return true;
  }

  bool QueryContentLength(std::string* text) override {
    if (!text) return Fail(err::kInvalidParameter);
    if (!finalHeader_) return Fail(err::kInternetIncorrectHandleState);
    if (!haveContentLength_) return Fail(err::kHttpHeaderNotFound);
    *text = contentLength_;
    return true;
  }

  bool QueryHeader(std::string_view name, std::string* text) override {
    if (!text) return Fail(err::kInvalidParameter);
    if (!finalHeader_) return Fail(err::kInternetIncorrectHandleState);
    const std::string wanted = Lower(name);
    for (const auto& [key, value] : headers_) {
      if (key == wanted) {
        *text = value;
        return true;
      }
    }
    return Fail(err::kHttpHeaderNotFound);
  }

  bool Read(void* buffer, uint32_t size, uint32_t* read) override {
    if (!read || (size > 0 && !buffer)) return Fail(err::kInvalidParameter);
    *read = 0;
    if (aborted_) return Fail(err::kInternetOperationCancelled);
    if (!finalHeader_) return Fail(err::kInternetIncorrectHandleState);
    if (size == 0) return true;
    if (Buffered() == 0 && !done_ && !Drive([this] { return Buffered() > 0; })) return false;
    if (size_t n = std::min<size_t>(size, Buffered())) {
      std::memcpy(buffer, window_.data() + start_, n);
      start_ += n;
      if (start_ == window_.size()) {
        window_.clear();
        start_ = 0;
      }
      *read = static_cast<uint32_t>(n);
      // Resume once a full curl block fits again.
      if (paused_ && kWindowSize - Buffered() >= static_cast<size_t>(kReceiveBuffer)) {
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);  // may deliver (and pause) at once
      }
      return true;
    }
    if (failure_) return Fail(failure_);
    return true;  // end of the body
  }

  void Abort() override {
    aborted_ = true;
    if (multi_) curl_multi_wakeup(multi_);
    ServerSlots::Get().WakeAll();
  }

 private:
  size_t Buffered() const { return window_.size() - start_; }

  void Reset() {
    finalHeader_ = done_ = paused_ = redirectPending_ = false;
    failure_ = 0;
    redirects_ = 0;
    status_ = 0;
    window_.clear();
    start_ = 0;
    NewBlock();
  }

  void NewBlock() {
    blockStatus_ = 0;
    haveContentLength_ = false;
    contentLength_.clear();
    location_.clear();
    headers_.clear();
  }

  bool StartTransfer(const std::string& url, bool sameOrigin) {
    currentUrl_ = url;
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(session_.connectTimeoutMs()));
    if (sameOrigin && (!user_.empty() || !password_.empty())) {
      curl_easy_setopt(easy_, CURLOPT_USERNAME, user_.c_str());
      curl_easy_setopt(easy_, CURLOPT_PASSWORD, password_.c_str());
      curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    } else {
      curl_easy_setopt(easy_, CURLOPT_USERNAME, nullptr);
      curl_easy_setopt(easy_, CURLOPT_PASSWORD, nullptr);
    }
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return Fail(err::kInternetInternalError);
    attached_ = true;
    return true;
  }

  void Detach() {
    if (attached_) curl_multi_remove_handle(multi_, easy_);
    attached_ = false;
    paused_ = false;
    if (holdsSlot_) ServerSlots::Get().Release(originKey_);
    holdsSlot_ = false;
  }

  // The transfer ended (or failed) for good.
  void Finish(uint32_t failure) {
    Detach();
    done_ = true;
    if (!failure_) failure_ = failure;
  }

  // Runs the transfer until ready() holds, the transfer ends, or it fails.
  bool Drive(const std::function<bool()>& ready) {
    lastData_ = Clock::now();
    for (;;) {
      if (aborted_) return Fail(err::kInternetOperationCancelled);
      if (ready()) return true;
      if (done_) return failure_ ? Fail(failure_) : true;
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        Finish(err::kInternetInternalError);
        continue;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg != CURLMSG_DONE || msg->easy_handle != easy_ || redirectPending_) continue;
        CURLcode rc = msg->data.result;
        long osErrno = 0;
        curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osErrno);
        if (rc != CURLE_OK) {
          Finish(MapCurlError(rc, osErrno));
        } else {
          Finish(finalHeader_ ? 0 : err::kHttpInvalidServerResponse);
        }
      }
      if (redirectPending_ && !FollowRedirect()) return false;
      if (aborted_ || ready() || done_) continue;
      uint32_t timeout = session_.receiveTimeoutMs();
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastData_).count();
      if (waited >= static_cast<long long>(timeout)) {
        Finish(err::kInternetTimeout);
        return Fail(err::kInternetTimeout);
      }
      int waitMs = static_cast<int>(std::min<long long>(timeout - waited, 1000));
      curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr);
    }
  }

  bool FollowRedirect() {
    redirectPending_ = false;
    std::string target = location_;
    NewBlock();
    if (++redirects_ > kMaxRedirects) {
      Finish(err::kHttpRedirectFailed);
      return Fail(err::kHttpRedirectFailed);
    }
    // Resolve the Location against the URL that gave it.
    CURLU* u = curl_url();
    char* scheme = nullptr;
    char* full = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    bool parsed = u && curl_url_set(u, CURLUPART_URL, currentUrl_.c_str(), 0) == CURLUE_OK &&
                  curl_url_set(u, CURLUPART_URL, text::EscapeUnsafe(target).c_str(), CURLU_NON_SUPPORT_SCHEME) ==
                      CURLUE_OK &&
                  curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                  curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK;
    uint32_t failure = 0;
    std::string next, key;
    if (!parsed) {
      failure = err::kHttpRedirectFailed;
    } else if (Lower(scheme) == "https") {
      failure = err::kInternetHttpToHttpsOnRedir;
    } else if (Lower(scheme) != "http") {
      failure = err::kHttpRedirectFailed;
    } else {
      next = full;
      curl_url_get(u, CURLUPART_HOST, &host, 0);
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
      key = Lower(std::string(host ? host : "") + ":" + (port ? port : "80"));
    }
    curl_free(scheme);
    curl_free(full);
    curl_free(host);
    curl_free(port);
    if (u) curl_url_cleanup(u);
    if (failure) {
      Finish(failure);
      return Fail(failure);
    }
    // Drop the redirect's connection and body; the slot stays with us.
    if (attached_) curl_multi_remove_handle(multi_, easy_);
    attached_ = false;
    window_.clear();
    start_ = 0;
    if (!StartTransfer(next, key == originKey_)) {
      Finish(err::kInternetInternalError);
      return false;
    }
    return true;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<RequestImpl*>(user);
    size_t n = size * count;
    self->lastData_ = Clock::now();
    if (self->finalHeader_ || self->redirectPending_) return n;  // trailers, or a redirect's rest
    const text::HeaderLine line = text::ParseHeaderLine(std::string_view(data, n));
    switch (line.kind) {
      case text::HeaderLine::Kind::kStatus:
        self->NewBlock();
        self->blockStatus_ = line.status;
        break;
      case text::HeaderLine::Kind::kEnd:
        self->EndOfBlock();
        break;
      case text::HeaderLine::Kind::kField:
        self->AddField(line.name, line.value);
        break;
      case text::HeaderLine::Kind::kOther:
        break;
    }
    return n;
  }

  void AddField(const std::string& name, std::string_view value) {
    if (headers_.size() < kMaxHeaders) headers_.emplace_back(name, std::string(value));
    if (name == "content-length" && !haveContentLength_) {
      haveContentLength_ = true;
      contentLength_ = std::string(value);
    } else if (name == "location" && location_.empty()) {
      location_ = std::string(value);
    }
  }

  void EndOfBlock() {
    int code = blockStatus_;
    if (code >= 100 && code < 200) return;  // interim reply, the real one follows
    if (text::IsRedirectStatus(code) && !location_.empty()) {
      redirectPending_ = true;
      return;
    }
    status_ = code;
    finalHeader_ = true;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<RequestImpl*>(user);
    size_t n = size * count;
    self->lastData_ = Clock::now();
    if (!self->finalHeader_ || self->redirectPending_) return n;  // not the final response's body
    if (self->start_ > 0 && self->window_.size() + n > kWindowSize) {
      self->window_.erase(self->window_.begin(), self->window_.begin() + static_cast<ptrdiff_t>(self->start_));
      self->start_ = 0;
    }
    // A block always fits into an empty window, so the transfer cannot stall.
    if (self->Buffered() > 0 && self->window_.size() + n > kWindowSize) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->window_.insert(self->window_.end(), data, data + n);
    return n;
  }

  SessionImpl& session_;
  const std::string verb_;
  const std::string url_;
  const std::string originKey_;
  const std::string user_, password_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  std::atomic<bool> aborted_{false};
  bool attached_ = false;
  bool holdsSlot_ = false;
  bool finalHeader_ = false;
  bool done_ = false;
  bool paused_ = false;
  bool redirectPending_ = false;
  uint32_t failure_ = 0;
  int redirects_ = 0;
  int status_ = 0;
  std::string currentUrl_;
  // The header block being received.
  int blockStatus_ = 0;
  bool haveContentLength_ = false;
  std::string contentLength_;
  std::string location_;
  std::vector<std::pair<std::string, std::string>> headers_;  // lower-case names, in order
  static constexpr size_t kMaxHeaders = 256;
  // The body window: bytes [start_, size) are unread.
  std::vector<char> window_;
  size_t start_ = 0;
  Clock::time_point lastData_;
};

std::unique_ptr<Request> MakeRequest(SessionImpl& session, std::string_view verb, const std::string& host,
                                     uint16_t port, std::string_view object, std::string user,
                                     std::string password) {
  auto request = std::make_unique<RequestImpl>(session, verb, host, port, object, std::move(user),
                                               std::move(password));
  if (!request->Init()) return nullptr;
  return request;
}

}  // namespace

bool SetMaxConnectionsPerServer(uint32_t perServer, uint32_t perHttp10Server) {
  if (perServer == 0 || perHttp10Server == 0) return Fail(err::kInvalidParameter);
  // The version of a server is known only once it answers; one limit serves both.
  ServerSlots::Get().SetLimit(std::max(perServer, perHttp10Server));
  return true;
}

std::unique_ptr<Session> Session::Open(std::string_view agent) {
  if (!CurlReady()) {
    Fail(err::kInternetInternalError);
    return nullptr;
  }
  return std::make_unique<SessionImpl>(agent);
}

std::unique_ptr<Connection> Connection::Open(Session& session, std::string_view host, uint16_t port,
                                             std::string_view user, std::string_view password) {
  if (host.empty()) {
    Fail(err::kInvalidParameter);
    return nullptr;
  }
  return std::make_unique<ConnectionImpl>(static_cast<SessionImpl&>(session), host, port, user, password);
}

std::unique_ptr<Request> Request::Open(Connection& connection, std::string_view verb, std::string_view object,
                                       uint32_t flags) {
  (void)flags;  // reload / no-cache-write: there is no cache on this side
  auto& c = static_cast<ConnectionImpl&>(connection);
  return MakeRequest(c.session(), verb, c.host(), c.port(), object, c.user(), c.password());
}

std::unique_ptr<Request> Request::OpenUrl(Session& session, std::string_view url, uint32_t flags) {
  (void)flags;
  text::Url parts;
  if (uint32_t e = text::ParseUrl(url, &parts)) {
    Fail(e);
    return nullptr;
  }
  auto request = MakeRequest(static_cast<SessionImpl&>(session), "GET", parts.host, parts.port, parts.object,
                             parts.user, parts.password);
  if (!request || !request->Send()) return nullptr;
  return request;
}

}  // namespace platform::http
