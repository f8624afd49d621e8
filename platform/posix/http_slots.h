// WinINet's process-wide limit of connections per server, for the HTTP
// client on Linux: a request holds a slot of its server from Send until its
// transfer ends or it is closed; a Send beyond the limit waits for a slot.
// Private to platform/posix.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace platform::http {

class ServerSlots {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint32_t kDefaultLimit = 6;  // WinINet's default

  // The process's one set of slots.
  static ServerSlots& Get();

  void SetLimit(uint32_t limit);
  // Takes a slot of the server (key "host:port", lower case): 0, or the
  // error number when the deadline passed (12002) or cancel was set (12017).
  uint32_t Acquire(const std::string& key, Clock::time_point deadline, const std::atomic<bool>& cancel);
  void Release(const std::string& key);
  // Wakes every waiting Acquire, to look at its cancel flag.
  void WakeAll();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, uint32_t> inUse_;
  uint32_t limit_ = kDefaultLimit;
};

}  // namespace platform::http
