/*
 * Starts child programs with stdin read from the null device and stdout and stderr written to
 * files, through CreateProcessA on Windows and posix_spawn elsewhere. Start records the child,
 * Wait blocks until it ends and caches its status, and Kill and Interrupt signal it without
 * waiting. The destructor kills and then waits, so no started child outlives its Process.
 * RunProgram chains these with a temporary directory for the captured output, and SelfPath finds
 * the running executable for tests that start themselves again.
 */
#include "process.h"

#include <cstdlib>

#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace kovtest {

#ifdef _WIN32

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
    else quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

// The handle is inheritable so the child receives it through STARTUPINFO; an empty path maps to
// NUL, CREATE_ALWAYS truncates an existing file, and the share flags let the test read the file
// while the child writes it.
HANDLE OpenOutput(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  return ::CreateFileA(path.empty() ? "NUL" : path.c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Process::~Process() {
  Kill();
  Wait();
}

bool Process::Start(const std::string& program, const std::vector<std::string>& args, const std::string& outFile,
                    const std::string& errFile, const std::vector<std::string>& environment) {
  std::string commandLine = QuoteArgument(program);
  for (const std::string& a : args) commandLine += " " + QuoteArgument(a);

  // The child takes the environment as it is at CreateProcess: the additions
  // are made for that moment and undone after it.
  struct Saved {
    std::string name, value;
    bool had;
  };
  std::vector<Saved> saved;
  // Each name's previous value is saved before it is overwritten; restoring in reverse order means
  // a name listed twice ends with its original value, since the second entry saved the first
  // entry's value.
  for (const std::string& assignment : environment) {
    const size_t eq = assignment.find('=');
    Saved s{assignment.substr(0, eq), "", false};
    char buffer[32768];
    DWORD n = ::GetEnvironmentVariableA(s.name.c_str(), buffer, sizeof(buffer));
    // n == 0 is taken as an unset variable, which the restore then removes again.
    if (n > 0 && n < sizeof(buffer)) {
      s.value.assign(buffer, n);
      s.had = true;
    }
    ::SetEnvironmentVariableA(s.name.c_str(), assignment.substr(eq + 1).c_str());
    saved.push_back(s);
  }

  HANDLE out = OpenOutput(outFile), err = OpenOutput(errFile);
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE in = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                            nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  // CreateProcessA runs only when both output files opened; TRUE lets the child inherit the
  // handles, and the null environment pointer hands it this process's environment as changed
  // above.
  const BOOL started = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                       ::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &info);
  // The child holds its own copies, so the parent closes its handles and restores its environment
  // whether or not the start succeeded.
  for (HANDLE h : {in, out, err})
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  for (auto it = saved.rbegin(); it != saved.rend(); ++it)
    ::SetEnvironmentVariableA(it->name.c_str(), it->had ? it->value.c_str() : nullptr);
  if (!started) return false;
  ::CloseHandle(info.hThread);
  // Only the process handle is kept; status_ stays -1 until Wait.
  process_ = info.hProcess;
  pid_ = static_cast<int>(info.dwProcessId);
  status_ = -1;
  return true;
}

// Blocks without a timeout; the handle is closed and cleared, so later calls return the cached
// status.
int Process::Wait() {
  if (process_) {
    ::WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    status_ = ::GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
    ::CloseHandle(process_);
    process_ = nullptr;
  }
  return status_;
}

void Process::Kill() {
  // Exit code kKilled makes Wait report 137 as on Linux; Kill itself does not wait.
  if (process_) ::TerminateProcess(process_, kKilled);
}

bool Process::Interrupt() { return false; }

std::string SelfPath() {
  char path[MAX_PATH * 4];
  DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof(path));
  return std::string(path, n);
}

#else

Process::~Process() {
  Kill();
  Wait();
}

bool Process::Start(const std::string& program, const std::vector<std::string>& args, const std::string& outFile,
                    const std::string& errFile, const std::vector<std::string>& environment) {
  std::vector<std::string> envText;
  // The child's environment is a copy of environ; each assignment first drops entries with the
  // same "NAME=" prefix (the '=' is kept, so KOV_ROOT=x drops no KOV_ROOTS entry), then is
  // appended.
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  for (const std::string& assignment : environment) {
    const std::string name = assignment.substr(0, assignment.find('=') + 1);
    std::erase_if(envText, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
    envText.push_back(assignment);
  }
  // envp and argv point into envText and argText, which must stay alive and unchanged until
  // posix_spawn returns.
  std::vector<char*> envp;
  for (std::string& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText = {program};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argText) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.empty() ? "/dev/null" : errFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp: program must be a path, with no PATH search.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  pid_ = pid;
  status_ = -1;
  return true;
}

int Process::Wait() {
  if (pid_ > 0) {
    int status = 0;
    // A normal exit gives its code and a signal gives 128 plus its number; if waitpid fails
    // status_ keeps its value, and pid_ is cleared either way so later calls return the cached
    // status.
    if (waitpid(pid_, &status, 0) == pid_)
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
  }
  return status_;
}

void Process::Kill() {
  if (pid_ > 0) kill(pid_, SIGKILL);
}

// True only when SIGINT could be sent.
bool Process::Interrupt() { return pid_ > 0 && kill(pid_, SIGINT) == 0; }

std::string SelfPath() {
  char path[4096];
  // readlink writes no terminator, so n bounds the string; on failure the link path itself is
  // returned.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path));
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : "/proc/self/exe";
}

#endif

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment) {
  // The capture files live in a TempDir that is removed at return, after both are read; a failed
  // start returns status -1 with empty text.
  TempDir dir;
  const std::string out = dir.Native("stdout.txt"), err = dir.Native("stderr.txt");
  ProcessResult result;
  Process p;
  if (!p.Start(BuildPath(program), args, out, err, environment)) return result;
  result.status = p.Wait();
  result.out = ReadNativeText(out);
  result.err = ReadNativeText(err);
  return result;
}

}  // namespace kovtest
