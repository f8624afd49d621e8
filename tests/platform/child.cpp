#include "child.h"

#include <cstdlib>

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace platformtest {

#ifndef _WIN32
Child StartChild(const std::string& test, const EnvVars& env) {
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test;
  std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return Child{};
  return Child{pid};
}

int WaitChild(const Child& child) {
  if (child.pid <= 0) return -1;
  int status = 0;
  if (waitpid(child.pid, &status, 0) != child.pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

namespace {
void PutEnv(const std::string& name, const std::string& value, bool set) {
#ifdef _WIN32
  _putenv_s(name.c_str(), set ? value.c_str() : "");
#else
  if (set) setenv(name.c_str(), value.c_str(), 1);
  else unsetenv(name.c_str());
#endif
}
}  // namespace

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    old_ = old;
    had_ = true;
  }
  PutEnv(name_, value, true);
}

ScopedEnv::~ScopedEnv() { PutEnv(name_, old_, had_); }

}  // namespace platformtest
