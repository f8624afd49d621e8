// kovget: the download engine's own command-line downloader.
//
//   kovget [--connections N] [--overwrite] [--log PATH] [--give-up-after SECONDS] URL TARGET
//
// One connection (the default) fetches through the HTTP client in one
// request; N >= 2 fetch N ranges at once over plain connections and keep a
// resume record in TARGET.wmd! while they run. Ctrl-C stops the download and
// keeps the partial file: the same command resumes it (with N >= 2).
// Exit codes: 0 TARGET is complete, 1 failure, 2 usage error.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "HttpDownload.h"
#include "HttpDownloadUtil.h"
#include "cli.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/thread.h"

namespace {

using cli::Fail;
using cli::UsageError;

// Upper bound for --connections, used both in the range check and in the usage error text.
constexpr uint32_t kMaxConnections = 32;

const char kUsage[] =
    "usage: kovget [--connections N] [--overwrite] [--log PATH] [--give-up-after SECONDS] URL TARGET\n"
    "\n"
    "Downloads the http:// URL into the file TARGET.\n"
    "\n"
    "  --connections N         1 (default): one request through the HTTP client;\n"
    "                          2 to 32: N range requests at once, resumable\n"
    "  --overwrite             fetch again even when TARGET is complete, and\n"
    "                          ignore a partial download\n"
    "  --log PATH              write the engine's log (the task id is added to the name)\n"
    "  --give-up-after SECONDS give up after this long without progress (default 60)\n"
    "  -h, --help              show this help\n"
    "\n"
    "While it runs the partial file is TARGET.wmd!. Ctrl-C stops and keeps it;\n"
    "with two or more connections the same command then resumes it.\n"
    "Exit status: 0 TARGET is complete, 1 failure, 2 usage error.\n";

// The parsed command line: connections 1 selects the single-request mode, giveUpAfter counts
// seconds without progress, and url and target are the two positionals.
struct Options {
  uint32_t connections = 1;
  bool overwrite = false;
  std::string log;
  uint32_t giveUpAfter = 60;
  std::string url;
  std::string target;
};

// Accepts only plain decimal digits, with no sign or spaces, and fails on empty text. At most 9
// digits keep v * 10 inside uint32_t, since 999999999 is below 4294967295. The range is inclusive,
// so "032" with low 1 and high 32 gives 32. On failure *out is left untouched.
bool ParseCount(const std::string& text, uint32_t low, uint32_t high, uint32_t* out) {
  if (text.empty() || text.size() > 9) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v < low || v > high) return false;
  *out = v;
  return true;
}

Options ParseArguments(int argc, char** argv) {
  Options o;
  int positional = 0;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" has size 1, so it counts as a positional argument; after "--" every argument
    // does.
    if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        optionsDone = true;
        continue;
      }
      const cli::Option option = cli::ReadOption(arg, kUsage);
      const std::string& name = option.name;
      // TakeValue gets &i, so it can move the index past a value it consumes and the loop does not
      // read that value again as an argument.
      auto takeValue = [&] { return cli::TakeValue(option, argc, argv, &i); };
      if (name == "--connections") {
        if (!ParseCount(takeValue(), 1, kMaxConnections, &o.connections))
          UsageError("--connections takes a number from 1 to %u", kMaxConnections);
      } else if (name == "--give-up-after") {
        // 86400 * 7 = 604800, one week in seconds, matching the message.
        if (!ParseCount(takeValue(), 1, 86400 * 7, &o.giveUpAfter))
          UsageError("--give-up-after takes a number of seconds from 1 to 604800");
      } else if (name == "--log") {
        o.log = takeValue();
        if (o.log.empty()) UsageError("--log needs a path");
      } else if (name == "--overwrite" && !option.hasValue) {
        o.overwrite = true;
      } else {
        UsageError("unknown option %s", arg.c_str());
      }
      continue;
    }
    // The first positional is the URL, the second TARGET; a third is a usage error.
    if (positional == 0)
      o.url = arg;
    else if (positional == 1)
      o.target = arg;
    else
      UsageError("too many arguments");
    ++positional;
  }
  if (positional < 2) UsageError("URL and TARGET are required");
  return o;
}

std::string Bytes(uint64_t n) {
  char text[32];
  if (n < 1024)
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(n));
  else if (n < 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(n) / 1024);
  else if (n < 1024ull * 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(n) / (1024 * 1024));
  else
    std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(n) / (1024.0 * 1024 * 1024));
  return text;
}

// Turns an engine result code into a message for the user. Codes not listed are shown in hex, so
// -5 prints as 0xFFFFFFFB.
std::string Describe(int32_t code) {
  switch (code) {
    case kHttpSizeQueryFailed:
      return "the server did not give the file's size (its answer was not 200 with a Content-Length)";
    case kHttpErrNoHost:
      return "the server did not answer in time";
    case kHttpErrNoObject:
      return "the server has no such file";
    case kHttpErrSendRequest:
      return "cannot reach the server (connection or request failed)";
    case kHttpErrOpenRequest:
      return "cannot open the request";
    case kHttpErrDiskSpace:
      return "not enough free disk space for the file (the disk is full)";
    case kHttpErrWriteFile:
      return "cannot write the partial file (a device error)";
    case kHttpErrCompleteFile:
      return "the finished file cannot be put in place at TARGET (the partial file is kept and resumes)";
    case kHttpErrResourceChanged:
      return "the file kept changing on the server while it was downloaded";
    case kHttpErrCreateFile:
    case kHttpErrOpenTargetFile:
      return "cannot create the partial file next to TARGET (or a link stands at its name)";
    case kHttpErrTextTooLong:
      return "a name is too long (host and path up to 1023 characters, TARGET up to 259)";
    case kHttpErrNoSession:
      return "cannot start the HTTP client";
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "download engine error 0x%08X", static_cast<unsigned>(code));
      return text;
    }
  }
}

// What the engine's threads report; read by the main thread.
struct Progress {
  // state stays -1 until the engine reports one, and error 0 means no error has been reported.
  // Both are atomics because engine threads write them while the main loop reads them.
  std::atomic<int32_t> state{-1};
  std::atomic<int32_t> error{0};
  std::atomic<bool> sawRunning{false};
  std::atomic<bool> interrupted{false};
  platform::Event wake{false, false};
};

// Only notifications with threadIndex -1 are handled and the rest are ignored. Completion and any
// error set wake, so the main loop reacts without waiting out its 200 ms poll.
int32_t OnNotify(int32_t, int32_t threadIndex, int32_t kind, int32_t value, int32_t, void* user) {
  auto* p = static_cast<Progress*>(user);
  if (threadIndex != -1) return 0;
  if (kind == kNotifyState) {
    p->state = value;
    // sawRunning lets Run tell a real transfer apart from a task that was already complete when it
    // was created.
    if (value == static_cast<int32_t>(kTaskRunning)) p->sawRunning = true;
    if (value == static_cast<int32_t>(kTaskCompleted)) p->wake.Set();
  } else if (kind == kNotifyError) {
    p->error = value;
    p->wake.Set();
  }
  return 0;
}

// A one-line progress display on stderr, redrawn in place with "\r" and an erase-to-end-of-line
// escape. It does nothing when stderr is not a terminal.
class ProgressBar {
 public:
  explicit ProgressBar(bool enabled) : enabled_(enabled) {}
  void Show(uint64_t done, uint64_t total, uint64_t speed) {
    if (!enabled_) return;
    int width = platform::TerminalWidth();
    std::string tail = " " + Bytes(done) + " / " + Bytes(total) + "  " + Bytes(speed) + "/s";
    char percent[8];
    // A zero total shows 100%, and done beyond total is clamped to 100%.
    unsigned pct = total ? static_cast<unsigned>(done * 100 / total) : 100;
    std::snprintf(percent, sizeof percent, "%3u%% ", pct > 100 ? 100 : pct);
    // The bar gets what is left after one spare column, the tail, 5 columns for the percent text
    // and 2 brackets. With width 80 and a 30-character tail that is 80-1-30-5-2 = 42 cells, capped
    // to 50 below, and the bar is dropped under 10.
    int barWidth = width - 1 - static_cast<int>(tail.size()) - 5 - 2;
    std::string line = percent;
    if (barWidth >= 10) {
      if (barWidth > 50) barWidth = 50;
      // Filled cells are proportional to done, clamped to total: a 40-cell bar at 25 of 100 bytes
      // gets 10 '#'.
      int filled = total ? static_cast<int>(static_cast<uint64_t>(barWidth) * std::min(done, total) / total) : barWidth;
      line += "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(barWidth - filled), ' ') + "]";
    }
    line += tail;
    // Narrow terminals cut the line to width - 1 characters, or to nothing when the width is 1 or
    // less.
    if (static_cast<int>(line.size()) > width - 1) line.resize(static_cast<size_t>(width > 1 ? width - 1 : 0));
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  void Clear() {
    // Erases the line only if Show drew something.
    if (enabled_ && shown_) std::fputs("\r\x1b[K", stderr);
    shown_ = false;
  }

 private:
  bool enabled_;
  bool shown_ = false;
};

// Returns the text before the last '\' or '/'. A bare file name gives an empty string, and Run
// then skips the folder check.
std::string ParentFolder(const std::string& windowsPath) {
  size_t cut = windowsPath.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : windowsPath.substr(0, cut);
}

int Run(const Options& o) {
  // The URL: http:// (any case) or no scheme at all.
  if (size_t scheme = o.url.find("://"); scheme != std::string::npos && scheme < o.url.find('/')) {
    std::string name = o.url.substr(0, scheme);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "http") UsageError("only http:// URLs are supported: %s", o.url.c_str());
  }
  std::string host, portText, object;
  // SplitUrl returns 0 on success; kHttpErrTextTooLong gets its own message, and any other code is
  // treated as a malformed URL.
  switch (httpdl::SplitUrl(o.url.c_str(), &host, &portText, &object)) {
    case 0:
      break;
    case kHttpErrTextTooLong:
      UsageError("the URL's host or path is too long (1023 characters at most)");
    default:
      UsageError("not a URL of the form http://host[:port]/path: %s", o.url.c_str());
  }
  // atol gives 0 for empty or non-numeric text, and 0 passes this range check.
  if (long port = std::atol(portText.c_str()); port < 0 || port > 65535)
    UsageError("the URL's port is out of range: %s", portText.c_str());

  // The converted path goes to the checks and the engine, while messages show TARGET as it was
  // typed.
  const std::string target = platform::WindowsPath(o.target);
  if (platform::IsDirectory(target)) return Fail("TARGET is a folder: " + o.target);
  if (std::string parent = ParentFolder(target); !parent.empty() && !platform::IsDirectory(parent))
    return Fail("the folder of TARGET does not exist: " + o.target);

  Progress progress;
  // Ctrl-C only sets a flag and wakes the loop; Run does the stopping and deleting itself.
  platform::OnInterrupt([&progress] {
    progress.interrupted = true;
    progress.wake.Set();
  });

  std::unique_ptr<IHttpDownloadIF> engine = CreateHttpDownload();
  if (int32_t r = engine->Initialize(); r != 0) return Fail(Describe(r));
  // The last field is 1 only when a single connection is used.
  HttpDownloadConfig config{1, o.connections, &OnNotify, &progress, o.connections == 1 ? 1u : 0u};
  engine->SetConfig(&config);
  if (!o.log.empty()) {
    if (int32_t r = engine->SetLog(1, platform::WindowsPath(o.log).c_str()); r != 0)
      return Fail("the log path is too long (259 characters at most)");
  }

  const uint64_t begin = platform::GetTickCount64();
  const int32_t id = engine->CreateTask(o.url.c_str(), target.c_str(), o.connections, o.overwrite ? 1 : 0, 80,
                                        nullptr, nullptr);
  // A negative task id is an error code, passed to Describe.
  if (id < 0) return Fail(Describe(id) + " (" + o.url + ")");
  // Covers a Ctrl-C that arrived while the task was being created, before the main loop starts.
  if (progress.interrupted) {
    engine->DeleteTask(id, 0);
    return Fail("interrupted");
  }
  const uint64_t size = static_cast<uint32_t>(engine->GetTaskFileSize(id));
  int done = 0, speed = 0;
  // Read before StartTask, the progress is the byte count already present from a partial file; it
  // feeds the resume message and the fetched total.
  engine->GetTaskProgress(id, &done, &speed);
  const uint64_t present = static_cast<uint32_t>(done);
  if (present > 0 && !o.overwrite) std::fprintf(stderr, "kovget: resuming at %s of %s\n", Bytes(present).c_str(), Bytes(size).c_str());

  ProgressBar bar(platform::StderrIsTerminal());
  engine->StartTask(id);

  // Stall detection: lastChange moves whenever the byte count changes, and the loop gives up once
  // giveUpAfter * 1000 ms pass without a change (60000 ms by default). Each pass waits at most 200
  // ms on wake.
  uint64_t lastDone = present;
  uint64_t lastChange = platform::GetTickCount64();
  std::string failure;
  for (;;) {
    // Completion is checked before interruption, so a download that finished is not reported as
    // interrupted.
    if (progress.state == static_cast<int32_t>(kTaskCompleted)) break;
    if (progress.interrupted) {
      bar.Clear();
      engine->StopTask(id);
      engine->DeleteTask(id, 0);
      // The partial file is TARGET plus the engine's temporary suffix. The message tells the user
      // whether a rerun resumes it, which happens only with two or more connections.
      const std::string temp = o.target + CHttpDownloadTask::kTempSuffix;
      if (o.connections >= 2)
        return Fail("interrupted; the partial file " + temp + " is kept: run the same command again to resume");
      return Fail("interrupted; the partial file " + temp + " is kept (with one connection the next run starts over)");
    }
    // An error ends the loop only once the state also reports the task stopped.
    if (int32_t e = progress.error; e != 0 && progress.state == static_cast<int32_t>(kTaskStopped)) {
      failure = Describe(e);
      break;
    }
    engine->GetTaskProgress(id, &done, &speed);
    uint64_t now = platform::GetTickCount64();
    if (static_cast<uint32_t>(done) != lastDone) {
      lastDone = static_cast<uint32_t>(done);
      lastChange = now;
    }
    bar.Show(lastDone, size, static_cast<uint32_t>(speed));
    if (now - lastChange >= static_cast<uint64_t>(o.giveUpAfter) * 1000) {
      failure = "no progress for " + std::to_string(o.giveUpAfter) + " s, giving up";
      break;
    }
    progress.wake.Wait(200);
  }
  bar.Clear();
  const double seconds = static_cast<double>(platform::GetTickCount64() - begin) / 1000.0;
  // On failure the task is stopped and deleted. With two or more connections the message says the
  // partial file is kept.
  if (!failure.empty()) {
    engine->StopTask(id);
    engine->DeleteTask(id, 0);
    const char* keep = o.connections >= 2 ? "; the partial file is kept for a later run" : "";
    return Fail(failure + keep);
  }
  engine->DeleteTask(id, 0);
  engine.reset();

  // Completion renames the partial file; make sure the result is really there.
  platform::File result = platform::File::Open(target, platform::kAccessRead,
                                               platform::kShareRead | platform::kShareWrite,
                                               platform::Disposition::kOpenExisting);
  uint64_t length = 0;
  // The result must open and be exactly the size reported when the task was created.
  if (!result.IsOpen() || !result.GetSize(&length) || length != size)
    return Fail("the download ended but " + o.target + " is not complete");
  // If the task never reported running, nothing was transferred, so TARGET was already complete.
  if (!progress.sawRunning) {
    std::fprintf(stderr, "kovget: %s is complete already (%s)\n", o.target.c_str(), Bytes(size).c_str());
    return 0;
  }
  // Only the bytes fetched in this run count; if present exceeds size, the whole size is used. For
  // example, size 10 MiB, present 4 MiB and 3 s give 6 MiB fetched at 2.0 MiB/s, and a zero
  // elapsed time gives a rate of 0.
  const uint64_t fetched = size >= present ? size - present : size;
  std::fprintf(stderr, "kovget: saved %s (%s), fetched %s in %.1f s (%s/s)\n", o.target.c_str(),
               Bytes(size).c_str(), Bytes(fetched).c_str(), seconds,
               Bytes(static_cast<uint64_t>(seconds > 0 ? static_cast<double>(fetched) / seconds : 0)).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Sets the program name for cli messages. Argument errors end in UsageError inside
  // ParseArguments.
  cli::SetProgram("kovget");
  return Run(ParseArguments(argc, argv));
}
