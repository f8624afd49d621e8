/*
 * Turns download progress notifications into the status line's percentage, speed sample and text.
 * Everything except the atomic percent is held under one lock. OnProgress rebuilds the whole text
 * on each notification with the prefix current at that moment, so a prefix set later shows only
 * from the next notification.
 */
#include "DownloadProgress.h"

#include <cstdio>
#include <mutex>

#include "platform/shell.h"

namespace scenehost {

int32_t WholePercent(uint32_t progress, uint32_t total) {
  if (total == 0) return 0;
  // Widened to 64 bits so that progress x 100 cannot overflow: 4,000,000,000 x 100 fits, and 1,000
  // of 4,000 gives 25.
  return static_cast<int32_t>(static_cast<uint64_t>(progress) * 100u / total);
}

std::wstring ProgressText(const std::wstring& prefix, uint32_t progress, uint32_t total, uint32_t speed) {
  char number[64];
  std::snprintf(number, sizeof number, "%.1f", static_cast<double>(progress) * 100.0 / static_cast<double>(total));
  std::wstring text = prefix + L"loading: ";
  // The formatted number is ASCII, so widening each char gives the same text.
  for (const char* c = number; *c; ++c) text += static_cast<wchar_t>(*c);
  text += L"%     speed: ";
  text += platform::FormatByteSize(speed);
  text += L"/S";
  return text;
}

DownloadProgress::DownloadProgress() : text_(kInitialDisplayText) {}

void DownloadProgress::OnProgress(uint32_t progress, uint32_t total, uint32_t nowMs) {
  if (total == 0) return;
  std::lock_guard<platform::CriticalSection> hold(lock_);
  // Unsigned subtraction keeps the interval right across a wrap of the millisecond clock. Example:
  // 1.5 s after the last sample with 30,000 more bytes, the speed becomes 20,000 bytes per second;
  // within a second the old speed stays.
  const double elapsed = static_cast<double>(nowMs - lastSampleTime_) * 0.001;
  if (elapsed > 1.0) {
    lastSampleTime_ = nowMs;
    speed_ = static_cast<uint32_t>(static_cast<double>(progress - lastSampledProgress_) / elapsed);
    lastSampledProgress_ = progress;
  }
  text_ = ProgressText(prefix_, progress, total, speed_);
  percent_.store(WholePercent(progress, total));
}

void DownloadProgress::SetPrefix(std::wstring prefix) {
  std::lock_guard<platform::CriticalSection> hold(lock_);
  prefix_ = std::move(prefix);
}

uint32_t DownloadProgress::Speed() const {
  std::lock_guard<platform::CriticalSection> hold(lock_);
  return speed_;
}

std::wstring DownloadProgress::DisplayText() const {
  std::lock_guard<platform::CriticalSection> hold(lock_);
  return text_;
}

}  // namespace scenehost
