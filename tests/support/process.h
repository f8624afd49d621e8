// Programs started by the tests: the project's tools as a user runs them, and
// the test program itself as a second process.
#pragma once

#include <string>
#include <vector>

namespace kovtest {

// One started program with stdout and stderr going to files.
class Process {
 public:
  // Wait's status after Kill, on both systems (128 + SIGKILL).
  static constexpr int kKilled = 137;

  Process() = default;
  ~Process();  // a program still running is killed and waited for
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // program: a host path. outFile, errFile: host paths, empty for none.
  // environment: "NAME=value" entries added to this process's own.
  bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& outFile = "",
             const std::string& errFile = "", const std::vector<std::string>& environment = {});
  // The exit status (128 + the signal on Linux when one ended it); -1 when
  // nothing was started.
  int Wait();
  void Kill();
  // Ctrl-C. Linux only: a test program cannot raise a console control event
  // for one child on Windows (false there).
  bool Interrupt();

 private:
#ifdef _WIN32
  void* process_ = nullptr;
  int pid_ = 0;
#else
  int pid_ = -1;
#endif
  int status_ = -1;
};

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs a program to its end with stdout and stderr captured.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment = {});

// The running test program's own file.
std::string SelfPath();

}  // namespace kovtest
