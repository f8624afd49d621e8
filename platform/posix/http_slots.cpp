/*
 * Counts the slots in use per server key under one mutex. Acquire waits on one condition variable
 * until its key is below the shared limit, its cancel flag is set or its deadline passes. Release,
 * SetLimit and WakeAll each notify every waiter, so each one re-checks its own condition.
 */
#include "posix/http_slots.h"

#include "platform/error.h"

namespace platform::http {

ServerSlots& ServerSlots::Get() {
  static ServerSlots slots;
  return slots;
}

void ServerSlots::SetLimit(uint32_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  limit_ = limit;
  changed_.notify_all();
}

uint32_t ServerSlots::Acquire(const std::string& key, Clock::time_point deadline, const std::atomic<bool>& cancel) {
  std::unique_lock<std::mutex> lock(mutex_);
  // inUse_[key] inserts a zero count for a new key. wait_until returns the predicate's last value,
  // so got is false only when the deadline came with the predicate still false. Cancel is tested
  // first, so it wins over a timeout.
  bool got = changed_.wait_until(lock, deadline, [&] { return cancel.load() || inUse_[key] < limit_; });
  if (cancel.load()) return err::kInternetOperationCancelled;
  if (!got) return err::kInternetTimeout;
  ++inUse_[key];
  return 0;
}

void ServerSlots::Release(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = inUse_.find(key);
  if (it != inUse_.end() && it->second > 0 && --it->second == 0) inUse_.erase(it);
  changed_.notify_all();
}

void ServerSlots::WakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_all();
}

}  // namespace platform::http
