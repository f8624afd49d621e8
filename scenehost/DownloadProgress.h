// The state of the loading display's status line: the progress of the
// updater's download turned into a percentage and a transfer speed, and the
// text drawn. Written by the update run's thread (the download's progress
// notifications), read by the window's thread (the draw step).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/thread.h"

namespace scenehost {

inline constexpr wchar_t kInitialDisplayText[] = L"Init TORVI3D Engine , please wait ...";
inline constexpr wchar_t kUpdatePrefix[] = L"Update TORVI3D Engine Core ";

class DownloadProgress {
 public:
  DownloadProgress();
  DownloadProgress(const DownloadProgress&) = delete;
  DownloadProgress& operator=(const DownloadProgress&) = delete;

  // A download's progress, bytes of total, at the process clock's now (ms).
  // A total of 0 changes nothing. The speed is sampled at most once a
  // second; the sample state is never reset.
  void OnProgress(uint32_t progress, uint32_t total, uint32_t nowMs);

  void SetPrefix(std::wstring prefix);
  void SetBar(bool on) { bar_.store(on ? 1 : 0); }
  bool Bar() const { return bar_.load() == 1; }
  int32_t Percent() const { return percent_.load(); }
  uint32_t Speed() const;
  // A copy of the line to draw.
  std::wstring DisplayText() const;

 private:
  mutable platform::CriticalSection lock_;  // the texts and the speed sample
  std::wstring prefix_;
  std::wstring text_;
  uint32_t lastSampleTime_ = 0;
  uint32_t lastSampledProgress_ = 0;
  uint32_t speed_ = 0;
  std::atomic<int32_t> percent_{0};
  std::atomic<uint8_t> bar_{0};
};

// progress x 100 / total in whole percent, truncated, for any 32-bit values.
int32_t WholePercent(uint32_t progress, uint32_t total);

// "loading: 25.0%     speed: 12.5 KB/S" after the prefix.
std::wstring ProgressText(const std::wstring& prefix, uint32_t progress, uint32_t total, uint32_t speed);

}  // namespace scenehost
