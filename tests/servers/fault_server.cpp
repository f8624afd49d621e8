// kov-fault-server: the project's scriptable HTTP test server (Linux only).
//
//   kov-fault-server --port-file FILE [--port N] [--verbose]
//
// Listens on 127.0.0.1 only, on port N (default: one the kernel picks), and
// writes the port number to FILE once it accepts connections. One thread per
// connection; every answer is HTTP/1.1 with "Connection: close". Request
// targets may be absolute ("http://host/path", as proxies get them). It runs
// until it is killed.
//
// What a request gets is scripted by its URL.
//
// Resources:
//   /gen/<size>[/<name>]  <size> bytes, byte i = PatternByte(i, seed) as in
//                         tests/support (the name is free, for tidy URLs).
//                         GET and HEAD; Range "bytes=a-b", "a-" and "-n" are
//                         honoured (206 with Content-Range, 416 past the end);
//                         several ranges or a malformed Range get 200.
//   /stats?key=K          counters of key K, one "name=value" per line:
//                         requests (requests seen), bytes (body bytes sent),
//                         active (answers being sent now), blocked (answers
//                         waiting because the client does not read).
//   /stats                every key, one line each: "K requests=.. bytes=.. ..".
//   /reset[?key=K]        forgets the counters of K (of every key without key=).
//   /closed-port          the number of a port on 127.0.0.1 that is bound but
//                         never listens: connecting to it is refused.
//   /requests?key=K       every request of key K received so far (request line
//                         and header fields as they came, each ending with its
//                         blank line), oldest first; /reset forgets them too.
//   /define/<name>?size=S[&seed=X][&etag=E][&lastmod=T]
//                         (re)defines the resource /res/<name>: S generated
//                         bytes with seed X, sent with "ETag: E" (default: a
//                         new strong tag at every definition) and
//                         "Last-Modified" T (Unix seconds; default: now).
//   /res/<name>           the defined resource, served like /gen.
//   anything else         404, unless status= or redirect= gives the answer.
//
// Options (query parameters, combined with &, values percent-decoded):
//   seed=S        pattern seed (default 0)
//   key=K         the name the counters and failfirst use (default: the path)
//   range=ignore  answer 200 with the whole body even when a range was asked
//   crshift=N     answer a range N bytes (may be negative) away from the one
//                 asked: Content-Range and body agree with each other, not with
//                 the request
//   status=C      answer status C with a short text body; body=0: without body
//                 (Content-Length: 0)
//   redirect=U    answer 302 (or status=C) with "Location: U"
//   statusline=L  send the text L as the status line (the rest as usual)
//   hang=1        read the request and never answer; hold the connection open
//   delay=T       wait T ms before sending the header
//   split=K:T     send the header K bytes at a time, T ms apart
//   trickle=K:T   send the body K bytes at a time, T ms apart
//   stall=N       stop after N body bytes and hold the connection open
//   drop=N        close the connection after N body bytes (reset=1: with a
//                 TCP reset instead of an orderly close)
//   cl=N          claim Content-Length N: the body is cut to N bytes, or, when
//                 N is larger than the body, the connection closes after it
//   cl=none       no Content-Length: the body ends where the connection ends
//   failfirst=N   the first N requests of the key fail, later ones are served
//                 normally; how they fail: failwith=C (status C, default 503),
//                 failwith=drop (close without an answer), failwith=hang
//   te=chunked    send the body with Transfer-Encoding: chunked (no
//                 Content-Length), in chunks of chunk=N bytes (default 4096);
//                 chunkext=1 adds chunk extensions, trailer=1 a trailer field
//   interim=C[,C] send interim answers (for example 100 or 103) first
//   plainfirst=N  the first N answers of the key are sent without te= and
//                 interim= (a size query that must see a plain answer)
//   total=N       claim N as the total in Content-Range
//   etag=E, lastmod=T  send "ETag: E" and "Last-Modified" T (Unix seconds)
//
// Example: /gen/1048576/file.bin?seed=7&key=t1&trickle=4096:10&failfirst=1
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <ctime>
#include <vector>

#include "pattern.h"

namespace {

bool g_verbose = false;
int g_closedPort = 0;

using kovtest::PatternByte;

// ---- counters per key ------------------------------------------------------

struct Counters {
  uint64_t requests = 0, bytes = 0, active = 0, blocked = 0, failed = 0;
};

std::mutex g_statsMutex;
std::map<std::string, Counters> g_stats;

template <typename F>
auto WithCounters(const std::string& key, F f) {
  std::lock_guard<std::mutex> lock(g_statsMutex);
  return f(g_stats[key]);
}

// Requests as received, per key (guarded by g_statsMutex).
constexpr size_t kMaxRecorded = 2000;
std::map<std::string, std::vector<std::string>> g_requests;

void Record(const std::string& key, const std::string& head) {
  std::lock_guard<std::mutex> lock(g_statsMutex);
  auto& list = g_requests[key];
  if (list.size() < kMaxRecorded) list.push_back(head);
}

// Resources defined through /define (guarded by g_statsMutex).
struct Defined {
  uint64_t size = 0;
  uint32_t seed = 0;
  std::string etag;
  int64_t lastModified = 0;
};
std::map<std::string, Defined> g_defined;
uint64_t g_definitions = 0;

std::string HttpDate(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// ---- request parsing -------------------------------------------------------

std::string Decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Request {
  std::string method, path, rangeHeader, head;
  std::map<std::string, std::string> query;

  bool Has(const std::string& k) const { return query.count(k) != 0; }
  std::string Get(const std::string& k, const std::string& def = "") const {
    auto it = query.find(k);
    return it == query.end() ? def : it->second;
  }
};

// Throws std::invalid_argument for a bad number; the caller answers 400.
int64_t Number(const std::string& text) {
  size_t used = 0;
  long long v = std::stoll(text, &used, 10);
  if (used != text.size()) throw std::invalid_argument(text);
  return v;
}

// "K:T" -> {K, T}.
std::pair<int64_t, int64_t> Pair(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) throw std::invalid_argument(text);
  return {Number(text.substr(0, colon)), Number(text.substr(colon + 1))};
}

bool ParseRequest(const std::string& head, Request* r) {
  r->head = head;
  std::istringstream in(head);
  std::string line, target, version;
  if (!std::getline(in, line)) return false;
  std::istringstream first(line);
  if (!(first >> r->method >> target >> version)) return false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "range") {
      r->rangeHeader = line.substr(colon + 1);
      r->rangeHeader.erase(0, r->rangeHeader.find_first_not_of(" \t"));
    }
  }
  if (target.compare(0, 7, "http://") == 0) {  // absolute form: keep the path
    size_t slash = target.find('/', 7);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  size_t q = target.find('?');
  r->path = Decode(target.substr(0, q));
  if (q != std::string::npos) {
    std::istringstream qs(target.substr(q + 1));
    std::string kv;
    while (std::getline(qs, kv, '&')) {
      size_t eq = kv.find('=');
      r->query[Decode(kv.substr(0, eq))] = eq == std::string::npos ? "" : Decode(kv.substr(eq + 1));
    }
  }
  return true;
}

// A single satisfiable range of a resource of `size` bytes: [first, last].
// nullopt for "no usable Range" (answer 200); first > last means 416.
std::optional<std::pair<uint64_t, uint64_t>> ParseRange(const std::string& header, uint64_t size) {
  const std::string prefix = "bytes=";
  if (header.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string spec = header.substr(prefix.size());
  if (spec.find(',') != std::string::npos) return std::nullopt;
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  auto digits = [](const std::string& s) {
    return !s.empty() && s.size() < 20 && s.find_first_not_of("0123456789") == std::string::npos;
  };
  if (a.empty()) {  // suffix: the last n bytes
    if (!digits(b)) return std::nullopt;
    uint64_t n = std::stoull(b);
    if (n == 0 || size == 0) return std::make_pair(uint64_t{1}, uint64_t{0});
    n = std::min(n, size);
    return std::make_pair(size - n, size - 1);
  }
  if (!digits(a) || (!b.empty() && !digits(b))) return std::nullopt;
  uint64_t first = std::stoull(a);
  uint64_t last = b.empty() ? UINT64_MAX : std::stoull(b);
  if (last < first) return std::nullopt;
  if (first >= size) return std::make_pair(uint64_t{1}, uint64_t{0});
  return std::make_pair(first, std::min(last, size - 1));
}

// ---- sending ---------------------------------------------------------------

void SleepMs(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Sends everything (the socket is non-blocking). Counts body bytes for the key
// and shows the sender as blocked while the client does not read.
bool SendAll(int fd, const char* data, size_t n, const std::string* bodyKey) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w > 0) {
      if (bodyKey) WithCounters(*bodyKey, [&](Counters& c) { c.bytes += static_cast<uint64_t>(w); });
      data += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (bodyKey) WithCounters(*bodyKey, [](Counters& c) { ++c.blocked; });
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do rc = ::poll(&p, 1, -1);
    while (rc < 0 && errno == EINTR);
    if (bodyKey) WithCounters(*bodyKey, [](Counters& c) { --c.blocked; });
    if (rc < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
  }
  return true;
}

void CloseWithReset(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

const char* Reason(int code) {
  switch (code) {
    case 100: return "Continue";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// The options that shape how an answer is sent, checked before anything goes
// out (a bad value gets 400).
struct Shape {
  uint32_t seed = 0;
  int64_t delayMs = 0;
  size_t headerPiece = SIZE_MAX;
  int64_t headerPauseMs = 0;
  size_t bodyPiece = 65536;
  int64_t bodyPauseMs = 0;
  std::optional<uint64_t> stall, drop;
  bool reset = false;

  static Shape From(const Request& r) {
    Shape s;
    s.seed = static_cast<uint32_t>(Number(r.Get("seed", "0")));
    if (r.Has("delay")) s.delayMs = Number(r.Get("delay"));
    if (r.Has("split")) {
      auto [k, t] = Pair(r.Get("split"));
      s.headerPiece = static_cast<size_t>(std::max<int64_t>(k, 1));
      s.headerPauseMs = t;
    }
    if (r.Has("trickle")) {
      auto [k, t] = Pair(r.Get("trickle"));
      s.bodyPiece = static_cast<size_t>(std::clamp<int64_t>(k, 1, 65536));
      s.bodyPauseMs = t;
    }
    if (r.Has("stall")) s.stall = static_cast<uint64_t>(std::max<int64_t>(Number(r.Get("stall")), 0));
    if (r.Has("drop")) s.drop = static_cast<uint64_t>(std::max<int64_t>(Number(r.Get("drop")), 0));
    s.reset = r.Get("reset") == "1";
    return s;
  }
};

// One answer: the header, then `length` body bytes starting at `offset` of
// either `text` (when set) or the generated resource.
struct Answer {
  int status = 200;
  std::string extraHeaders;
  std::optional<uint64_t> claimedLength;  // Content-Length; nullopt = none
  uint64_t offset = 0, length = 0;
  std::optional<std::string> text;
  bool head = false;  // HEAD: no body
  std::optional<std::string> statusLine;  // sent in place of "HTTP/1.1 <status> <reason>"
  std::vector<int> interim;                // interim answers sent before this one
  std::optional<uint32_t> seed;            // a defined resource's seed, over seed=
  bool chunked = false;
  size_t chunk = 4096;
  bool chunkExtensions = false, trailer = false;
};

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() { ::close(fd_); }

  void Serve() {
    std::string head;
    if (!ReadHead(&head)) return;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    Request r;
    if (!ParseRequest(head, &r)) return Simple(400, "bad request line\n");
    if (g_verbose) std::fprintf(stderr, "kov-fault-server: %s\n", head.substr(0, head.find('\r')).c_str());
    Answer a;
    Shape shape;
    std::string key;
    try {
      if (!Route(r, &a, &key)) return;
      shape = Shape::From(r);
    } catch (const std::exception&) {
      return Simple(400, "bad option value\n");
    }
    Send(a, shape, key);
  }

 private:
  bool ReadHead(std::string* head) {
    char buf[4096];
    while (head->find("\r\n\r\n") == std::string::npos) {
      if (head->size() > 65536) return false;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      head->append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  void Simple(int status, const std::string& text) {
    Answer a;
    a.status = status;
    a.text = text;
    a.claimedLength = a.length = text.size();
    Send(a, Shape{}, "");
  }

  // Decides the answer. False when the request is already dealt with.
  bool Route(const Request& r, Answer* a, std::string* key) {
    if (r.path == "/stats") {
      Simple(200, StatsText(r));
      return false;
    }
    if (r.path == "/closed-port") {
      Simple(200, std::to_string(g_closedPort) + "\n");
      return false;
    }
    if (r.path == "/reset") {
      {
        std::lock_guard<std::mutex> lock(g_statsMutex);
        if (r.Has("key")) {
          g_stats.erase(r.Get("key"));
          g_requests.erase(r.Get("key"));
        } else {
          g_stats.clear();
          g_requests.clear();
        }
      }
      Simple(200, "ok\n");
      return false;
    }
    if (r.path == "/requests") {
      std::string text;
      {
        std::lock_guard<std::mutex> lock(g_statsMutex);
        for (const std::string& head : g_requests[r.Get("key")]) text += head;
      }
      Simple(200, text);
      return false;
    }
    if (r.path.compare(0, 8, "/define/") == 0) {
      Defined d;
      d.size = static_cast<uint64_t>(std::max<int64_t>(Number(r.Get("size")), 0));
      d.seed = static_cast<uint32_t>(Number(r.Get("seed", "0")));
      d.lastModified = r.Has("lastmod") ? Number(r.Get("lastmod")) : static_cast<int64_t>(std::time(nullptr));
      {
        std::lock_guard<std::mutex> lock(g_statsMutex);
        d.etag = r.Has("etag") ? r.Get("etag") : "\"def-" + std::to_string(++g_definitions) + "\"";
        g_defined[r.path.substr(8)] = d;
      }
      Simple(200, "ok\n");
      return false;
    }
    *key = r.Get("key", r.path);
    Record(*key, r.head);
    int64_t failFirst = r.Has("failfirst") ? Number(r.Get("failfirst")) : 0;
    bool fail = WithCounters(*key, [&](Counters& c) {
      ++c.requests;
      if (c.failed >= static_cast<uint64_t>(std::max<int64_t>(failFirst, 0))) return false;
      ++c.failed;
      return true;
    });
    if (fail) {
      std::string how = r.Get("failwith", "503");
      if (how == "hang") WaitForClose(-1);
      else if (how != "drop") Simple(static_cast<int>(Number(how)), "failing on purpose\n");
      return false;
    }
    if (r.Get("hang") == "1") {
      WaitForClose(-1);
      return false;
    }
    if (r.method != "GET" && r.method != "HEAD") {
      Simple(405, "GET or HEAD only\n");
      return false;
    }
    a->head = r.method == "HEAD";
    if (r.Has("redirect")) {
      a->status = r.Has("status") ? static_cast<int>(Number(r.Get("status"))) : 302;
      a->extraHeaders = "Location: " + r.Get("redirect") + "\r\n";
      a->text = "redirected\n";
    } else if (r.Has("status")) {
      a->status = static_cast<int>(Number(r.Get("status")));
      a->text = r.Get("body") == "0" ? "" : "status " + r.Get("status") + "\n";
    } else if (r.path.compare(0, 5, "/gen/") == 0) {
      std::string sizeText = r.path.substr(5, r.path.find('/', 5) - 5);
      int64_t size = Number(sizeText);
      if (size < 0) throw std::invalid_argument(sizeText);
      Generated(r, static_cast<uint64_t>(size), a);
      if (r.Has("etag")) a->extraHeaders += "ETag: " + r.Get("etag") + "\r\n";
      if (r.Has("lastmod")) a->extraHeaders += "Last-Modified: " + HttpDate(Number(r.Get("lastmod"))) + "\r\n";
    } else if (r.path.compare(0, 5, "/res/") == 0) {
      std::optional<Defined> d;
      {
        std::lock_guard<std::mutex> lock(g_statsMutex);
        auto it = g_defined.find(r.path.substr(5));
        if (it != g_defined.end()) d = it->second;
      }
      if (!d) {
        Simple(404, "not defined\n");
        return false;
      }
      a->seed = d->seed;
      Generated(r, d->size, a);
      a->extraHeaders += "ETag: " + d->etag + "\r\n";
      a->extraHeaders += "Last-Modified: " + HttpDate(d->lastModified) + "\r\n";
    } else {
      Simple(404, "not found\n");
      return false;
    }
    if (r.Has("statusline")) a->statusLine = r.Get("statusline");
    // plainfirst=N: the first N answers of the key go without te= and interim=.
    const uint64_t seen = WithCounters(*key, [](Counters& c) { return c.requests; });
    const bool plain = seen <= static_cast<uint64_t>(std::max<int64_t>(Number(r.Get("plainfirst", "0")), 0));
    if (r.Has("interim") && !plain) {
      std::istringstream codes(r.Get("interim"));
      std::string code;
      while (std::getline(codes, code, ',')) a->interim.push_back(static_cast<int>(Number(code)));
    }
    if (r.Has("te") && !plain) {
      if (r.Get("te") != "chunked") throw std::invalid_argument(r.Get("te"));
      a->chunked = true;
      if (r.Has("chunk")) a->chunk = static_cast<size_t>(std::clamp<int64_t>(Number(r.Get("chunk")), 1, 65536));
      a->chunkExtensions = r.Get("chunkext") == "1";
      a->trailer = r.Get("trailer") == "1";
    }
    if (a->text) a->length = a->text->size();
    a->claimedLength = a->length;
    if (r.Has("cl")) {
      a->claimedLength = r.Get("cl") == "none" ? std::nullopt
                                               : std::optional<uint64_t>(static_cast<uint64_t>(Number(r.Get("cl"))));
    }
    return true;
  }

  void Generated(const Request& r, uint64_t size, Answer* a) {
    const bool ignore = r.Get("range") == "ignore";
    a->extraHeaders = ignore ? "" : "Accept-Ranges: bytes\r\n";
    a->length = size;
    auto range = ignore || r.rangeHeader.empty() ? std::nullopt : ParseRange(r.rangeHeader, size);
    if (!range) return;
    uint64_t first = range->first, last = range->second;
    if (first <= last && r.Has("crshift")) {
      int64_t shift = Number(r.Get("crshift"));
      uint64_t len = last - first + 1;
      first = shift < 0 ? first - std::min<uint64_t>(first, static_cast<uint64_t>(-shift))
                        : first + static_cast<uint64_t>(shift);
      last = first >= size ? first - 1 : std::min(first + len - 1, size - 1);
    }
    if (first > last) {
      a->status = 416;
      a->extraHeaders += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
      a->length = 0;
      return;
    }
    a->status = 206;
    const std::string total = r.Has("total") ? std::to_string(Number(r.Get("total"))) : std::to_string(size);
    a->extraHeaders += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                       total + "\r\n";
    a->offset = first;
    a->length = last - first + 1;
  }

  static std::string StatsText(const Request& r) {
    std::ostringstream out;
    auto line = [&](const Counters& c, const char* sep) {
      out << "requests=" << c.requests << sep << "bytes=" << c.bytes << sep << "active=" << c.active << sep
          << "blocked=" << c.blocked << "\n";
    };
    std::lock_guard<std::mutex> lock(g_statsMutex);
    if (r.Has("key")) {
      auto it = g_stats.find(r.Get("key"));
      line(it == g_stats.end() ? Counters{} : it->second, "\n");
    } else {
      for (const auto& [k, c] : g_stats) {
        out << k << " ";
        line(c, " ");
      }
    }
    return out.str();
  }

  void Send(const Answer& a, const Shape& shape, const std::string& key) {
    std::string h;
    for (int code : a.interim) {
      h += "HTTP/1.1 " + std::to_string(code) + " " + Reason(code) + "\r\n";
      if (code == 103) h += "Link: </style.css>; rel=preload; as=style\r\n";
      h += "\r\n";
    }
    h += a.statusLine ? *a.statusLine + "\r\n"
                      : "HTTP/1.1 " + std::to_string(a.status) + " " + Reason(a.status) + "\r\n";
    h += "Server: kov-fault-server\r\n";
    h += a.text ? "Content-Type: text/plain\r\n" : "Content-Type: application/octet-stream\r\n";
    h += a.extraHeaders;
    if (a.chunked) h += "Transfer-Encoding: chunked\r\n";
    else if (a.claimedLength) h += "Content-Length: " + std::to_string(*a.claimedLength) + "\r\n";
    h += "Connection: close\r\n\r\n";
    const uint32_t seed = a.seed ? *a.seed : shape.seed;

    SleepMs(shape.delayMs);
    for (size_t at = 0; at < h.size(); at += shape.headerPiece) {
      if (at > 0) SleepMs(shape.headerPauseMs);
      if (!SendAll(fd_, h.data() + at, std::min(shape.headerPiece, h.size() - at), nullptr)) return;
    }
    if (a.head) return Finish();

    // What the body holds, and where sending stops.
    const uint64_t length = a.claimedLength ? std::min(a.length, *a.claimedLength) : a.length;
    uint64_t limit = length;
    if (shape.stall) limit = std::min(limit, *shape.stall);
    if (shape.drop) limit = std::min(limit, *shape.drop);

    const std::string* counted = key.empty() ? nullptr : &key;
    if (counted) WithCounters(key, [](Counters& c) { ++c.active; });
    std::string buf;
    bool ok = true;
    const size_t piece = a.chunked ? std::min(a.chunk, shape.bodyPiece) : shape.bodyPiece;
    for (uint64_t sent = 0; ok && sent < limit; sent += buf.size()) {
      buf.resize(static_cast<size_t>(std::min<uint64_t>(piece, limit - sent)));
      for (size_t i = 0; i < buf.size(); ++i) {
        uint64_t at = a.offset + sent + i;
        buf[i] = a.text ? (*a.text)[at] : static_cast<char>(PatternByte(at, seed));
      }
      if (a.chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx%s\r\n", buf.size(), a.chunkExtensions ? ";ext=\"a;b\"" : "");
        ok = SendAll(fd_, size, std::strlen(size), nullptr) && SendAll(fd_, buf.data(), buf.size(), counted) &&
             SendAll(fd_, "\r\n", 2, nullptr);
      } else {
        ok = SendAll(fd_, buf.data(), buf.size(), counted);
      }
      if (ok && sent + buf.size() < limit) SleepMs(shape.bodyPauseMs);
    }
    if (ok && a.chunked && limit == length) {
      const std::string last = a.trailer ? "0\r\nX-Trailer: end\r\n\r\n" : "0\r\n\r\n";
      ok = SendAll(fd_, last.data(), last.size(), nullptr);
    }
    if (counted) WithCounters(key, [](Counters& c) { --c.active; });
    if (!ok) return;
    if (shape.drop && *shape.drop < length) {
      if (shape.reset) CloseWithReset(fd_);
      return;
    }
    if (shape.stall && *shape.stall < length) return WaitForClose(-1);
    if (a.claimedLength && *a.claimedLength > length) return;  // the body is short: close
    Finish();
  }

  // Orderly end: nothing more from us; the client closes when it has read all.
  void Finish() {
    ::shutdown(fd_, SHUT_WR);
    WaitForClose(10000);
  }

  // Holds the connection open until the client closes it (or timeoutMs passes).
  void WaitForClose(int timeoutMs) {
    char sink[4096];
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int wait = -1;
      if (timeoutMs >= 0) {
        wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    until - std::chrono::steady_clock::now()).count());
        if (wait <= 0) return;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, wait) < 0 && errno != EINTR) return;
      ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
    }
  }

  int fd_;
};

int Usage(const char* error) {
  if (error) std::fprintf(stderr, "kov-fault-server: %s\n", error);
  std::fprintf(error ? stderr : stdout,
               "usage: kov-fault-server --port-file FILE [--port N] [--verbose]\n"
               "Scriptable HTTP test server on 127.0.0.1; see tests/servers/README.md.\n");
  return error ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string portFile;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") return Usage(nullptr);
    if (a == "--verbose") {
      g_verbose = true;
    } else if (a == "--port-file" && i + 1 < argc) {
      portFile = argv[++i];
    } else if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
      if (port < 0 || port > 65535) return Usage("bad port");
    } else {
      return Usage(("unknown argument " + a).c_str());
    }
  }
  if (portFile.empty()) return Usage("--port-file is required");
  ::signal(SIGPIPE, SIG_IGN);

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof sa;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listener, 128) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    std::fprintf(stderr, "kov-fault-server: cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
    return 1;
  }
  // A port that refuses connections, for as long as the server runs.
  int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in ca{};
  ca.sin_family = AF_INET;
  ca.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t clen = sizeof ca;
  if (closed < 0 || ::bind(closed, reinterpret_cast<sockaddr*>(&ca), sizeof ca) != 0 ||
      ::getsockname(closed, reinterpret_cast<sockaddr*>(&ca), &clen) != 0) {
    std::fprintf(stderr, "kov-fault-server: cannot reserve a closed port: %s\n", std::strerror(errno));
    return 1;
  }
  g_closedPort = ntohs(ca.sin_port);
  // The port file appears whole, once the server accepts connections.
  std::string tmp = portFile + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f || std::fprintf(f, "%d\n", ntohs(sa.sin_port)) < 0 || std::fclose(f) != 0 ||
      std::rename(tmp.c_str(), portFile.c_str()) != 0) {
    std::fprintf(stderr, "kov-fault-server: cannot write %s: %s\n", portFile.c_str(), std::strerror(errno));
    return 1;
  }
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        if (errno == EMFILE || errno == ENFILE) SleepMs(50);
        continue;
      }
      std::fprintf(stderr, "kov-fault-server: accept: %s\n", std::strerror(errno));
      return 1;
    }
    std::thread([fd] {
      Connection c(fd);
      c.Serve();
    }).detach();
  }
}
