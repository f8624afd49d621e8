// Fault injection for tests (platform/testing.h). Unarmed, each file call
// costs one relaxed atomic load.
#include "posix/fault.h"

#include <array>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "platform/error.h"

namespace platform::posix::fault {

std::atomic<bool> g_armed{false};
std::atomic<uint64_t> g_freeSpaceLimit{UINT64_MAX};

uint64_t FreeSpaceLimit() { return g_freeSpaceLimit.load(std::memory_order_relaxed); }

namespace {

struct Rule {
  bool active = false;
  uint32_t after = 0;   // successful calls still allowed
  uint32_t error = 0;
  uint32_t times = 0;   // failures still to give
  std::string pathContains;
};

constexpr size_t kOps = 6;

struct State {
  std::mutex lock;
  std::array<Rule, kOps> rules;
  std::map<int, std::string> openPaths;
};

State& Get() {
  // Lives to the end (threads may ask at exit), and outside the heap: a
  // shared library that carries the platform layer leaves nothing allocated
  // behind when it is unloaded.
  alignas(State) static unsigned char storage[sizeof(State)];
  static State* state = new (storage) State;
  return *state;
}

bool Decide(Rule& rule, std::string_view path) {
  if (!rule.active) return false;
  if (!rule.pathContains.empty() && path.find(rule.pathContains) == std::string_view::npos) return false;
  if (rule.after > 0) {
    --rule.after;
    return false;
  }
  if (rule.times == 0) return false;
  --rule.times;
  SetLastError(rule.error);
  return true;
}

}  // namespace

bool ShouldFail(testing::FileOp op, std::string_view path) {
  if (!Armed()) return false;
  State& s = Get();
  std::lock_guard<std::mutex> guard(s.lock);
  return Decide(s.rules[static_cast<size_t>(op)], path);
}

bool ShouldFailFd(testing::FileOp op, int fd) {
  if (!Armed()) return false;
  State& s = Get();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.openPaths.find(fd);
  return Decide(s.rules[static_cast<size_t>(op)], it == s.openPaths.end() ? std::string_view() : it->second);
}

void NoteOpen(int fd, std::string_view path) {
  State& s = Get();
  std::lock_guard<std::mutex> guard(s.lock);
  s.openPaths[fd] = std::string(path);
}

void NoteClose(int fd) {
  State& s = Get();
  std::lock_guard<std::mutex> guard(s.lock);
  s.openPaths.erase(fd);
}

}  // namespace platform::posix::fault

namespace platform::testing {

void FailFileOperation(FileOp op, uint32_t after, uint32_t error, uint32_t times, std::string_view pathContains) {
  auto& s = posix::fault::Get();
  std::lock_guard<std::mutex> guard(s.lock);
  posix::fault::Rule& rule = s.rules[static_cast<size_t>(op)];
  rule = posix::fault::Rule{true, after, error, times, std::string(pathContains)};
  posix::fault::g_armed = true;
}

void LimitFreeSpace(uint64_t bytes) { posix::fault::g_freeSpaceLimit = bytes; }

void ClearFileFaults() {
  posix::fault::g_freeSpaceLimit = UINT64_MAX;
  auto& s = posix::fault::Get();
  std::lock_guard<std::mutex> guard(s.lock);
  for (auto& rule : s.rules) rule = posix::fault::Rule{};
  posix::fault::g_armed = false;
}

bool FileFaultsSupported() { return true; }

}  // namespace platform::testing
