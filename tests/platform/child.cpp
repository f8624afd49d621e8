/*
 * Relaunches the running test program, filtered to one test and given extra NAME=VALUE environment
 * entries, and waits for its exit status. It also sets an environment variable for a scope; when
 * the ScopedEnv is destroyed the earlier value is restored, or the variable is removed if it was
 * not set before.
 */
#include "child.h"

#include <cstdlib>

namespace platformtest {

Child StartChild(const std::string& test, const EnvVars& env) {
  std::vector<std::string> assignments;
  for (const auto& [name, value] : env) assignments.push_back(name + "=" + value);
  auto child = std::make_unique<kovtest::Process>();
  if (!child->Start(kovtest::SelfPath(), {"--gtest_filter=" + test}, "", "", assignments)) return nullptr;
  return child;
}

int WaitChild(const Child& child) { return child ? child->Wait() : -1; }

std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

namespace {
// _putenv_s removes the variable when given an empty value; on POSIX, unsetenv removes it.
void PutEnv(const std::string& name, const std::string& value, bool set) {
#ifdef _WIN32
  _putenv_s(name.c_str(), set ? value.c_str() : "");
#else
  if (set) setenv(name.c_str(), value.c_str(), 1);
  else unsetenv(name.c_str());
#endif
}
}  // namespace

// The old value is copied at once, before setenv can change what getenv returned.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    old_ = old;
    had_ = true;
  }
  PutEnv(name_, value, true);
}

ScopedEnv::~ScopedEnv() { PutEnv(name_, old_, had_); }

}  // namespace platformtest
