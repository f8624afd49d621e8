// Runs this test program again as a child process, to see what another
// process sees. The child runs one test (a PlatformChild.* test, which skips
// unless KOV_PLATFORM_CHILD is set) with extra environment variables.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "process.h"

namespace platformtest {

using EnvVars = std::vector<std::pair<std::string, std::string>>;

using Child = std::unique_ptr<kovtest::Process>;

// Starts this program with --gtest_filter=<test> and the variables added to
// this process's environment. Null when it cannot be started.
Child StartChild(const std::string& test, const EnvVars& env);
// The child's exit status (0: its test passed), or -1.
int WaitChild(const Child& child);

// The value of the variable, or "" when it is not set.
std::string EnvValue(const char* name);

// Sets an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

}  // namespace platformtest
