// The shell on Linux: there is no shell that opens Windows documents, so only
// programs are started (see shell.h); message boxes become lines on standard
// error.
#include "platform/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common/retry.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "posix/errno_map.h"

namespace platform {
namespace {

// Blanks separate; a double quote starts or ends a group that keeps them.
std::vector<std::string> SplitParameters(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool inQuotes = false;
  bool any = false;
  for (char c : text) {
    if (c == '"') {
      inQuotes = !inQuotes;
      any = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (any) out.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) out.push_back(current);
  return out;
}

bool WriteAll(int fd, const void* data, size_t size) {
  return ::write(fd, data, size) == static_cast<ssize_t>(size);
}

}  // namespace

std::wstring FormatByteSize(uint64_t bytes) {
  char text[64];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else {
    // The unit is the largest power of 1024 that leaves at least 1 (below
    // 1000 units the next one is used: 1000 KB is 0.97 MB); three digits
    // are shown, cut off, not rounded.
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    unsigned unit = 0;
    unsigned __int128 scale = 1024;
    while (unit + 1 < sizeof kUnits / sizeof kUnits[0] && bytes >= 1000 * scale) {
      scale *= 1024;
      ++unit;
    }
    const unsigned __int128 hundredths = static_cast<unsigned __int128>(bytes) * 100 / scale;
    const auto whole = static_cast<unsigned long long>(hundredths / 100);
    const auto fraction = static_cast<unsigned>(hundredths % 100);
    if (whole < 10)
      std::snprintf(text, sizeof text, "%llu.%02u %s", whole, fraction, kUnits[unit]);
    else if (whole < 100)
      std::snprintf(text, sizeof text, "%llu.%u %s", whole, fraction / 10, kUnits[unit]);
    else
      std::snprintf(text, sizeof text, "%llu %s", whole, kUnits[unit]);
  }
  return std::wstring(text, text + std::char_traits<char>::length(text));
}

bool ShellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                  std::string_view directory, int) {
  if (!verb.empty() && verb != "open") {
    SetLastError(posix::kErrNoAssociation);
    return false;
  }
  std::string program = NativePath(file);
  struct stat st{};
  if (program.empty() || ::stat(program.c_str(), &st) != 0) {
    posix::SetLastErrorForPath(program.empty() ? ENOENT : errno, program);
    return false;
  }
  if (!S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0) {
    SetLastError(posix::kErrNoAssociation);
    return false;
  }
  std::string folder = directory.empty() ? std::string() : NativePath(directory);

  // Everything the child needs is ready before the fork: between fork and exec
  // only async-signal-safe calls are made.
  std::vector<std::string> args = SplitParameters(parameters);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The grandchild reports a failed exec through the pipe; a successful exec
  // closes it (O_CLOEXEC). The child in between ends at once, so the started
  // program belongs to nobody and leaves no zombie behind.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    posix::SetLastErrorFromErrno(errno);
    return false;
  }
  pid_t child = ::fork();
  if (child < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    posix::SetLastErrorFromErrno(e);
    return false;
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      if (folder.empty() || ::chdir(folder.c_str()) == 0) ::execv(program.c_str(), argv.data());
      int e = errno;
      WriteAll(report[1], &e, sizeof e);
      ::_exit(127);
    }
    if (grandchild < 0) {
      int e = errno;
      WriteAll(report[1], &e, sizeof e);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  common::RetryOnInterrupt([&] { return ::waitpid(child, &status, 0); });
  int failure = 0;
  const ssize_t got = common::RetryOnInterrupt([&] { return ::read(report[0], &failure, sizeof failure); });
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    posix::SetLastErrorFromErrno(failure);
    return false;
  }
  return true;
}

int MessageBox(std::string_view text, std::string_view caption, uint32_t) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
               static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  return kIdOk;
}

// There is no COM here: nothing is initialised, so nothing is undone.
ComApartment::ComApartment(bool) { initialized_ = 0; }
ComApartment::~ComApartment() = default;

}  // namespace platform
