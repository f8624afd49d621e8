// The phase loop. A tick t counts turns: the phase is t / 30 and the turn
// within it t mod 30; the bar runs from 0 to 29/30 in every phase. A phase's
// step runs in its turn 1; a failed step sends t back to the phase's start,
// so it is tried again after two sleeps of 250 ms, with its failure text on
// the window.
#include "SetupRunner.h"

#include <memory>
#include <new>
#include <string>

#include "InstallSteps.h"
#include "platform/thread.h"

namespace viewersetup {

using namespace KLV2;

const char kCaption[] = "Kelvaron Viewer Installer";
// Passed to Open; the phase texts replace it as the phases begin.
const char kStartText[] = "Installing Kelvaron Viewer....";
const char* const kPhaseTexts[4] = {
    "Installing Kelvaron Viewer - Opening Archive.",
    "Installing Kelvaron Viewer - Kelvaron Drivers.",
    "Installing Kelvaron Viewer - Gekko Plug-in.",
    "Installing Kelvaron Viewer - IE ActiveX.",
};
// Indexed by phase; a null entry keeps the phase text shown on failure. Phase 0's text is set by
// OpenArchive itself.
const char* const kPhaseFailureTexts[4] = {
    "Installation Stopped - Unable to open Archive.",
    "Please close all Kelvaron instances to complete the update.",
    nullptr,
    "Please close Internet Explorer to update the Kelvaron plug-in.",
};

namespace {

constexpr unsigned kTicksPerPhase = 30;
constexpr int kPhaseCount = 4;
constexpr uint32_t kPhaseStartSleep = 250;
constexpr uint32_t kTickSleep = 20;
constexpr char kArchiveFileName[] = "PackWin32.DAT";

}  // namespace

SetupRunner::SetupRunner() : SetupRunner(Options{}) {}

SetupRunner::SetupRunner(Options options) : options_(std::move(options)) {
  // Missing hooks are filled in with the platform progress window and the platform sleep.
  if (!options_.makeProgressBar) options_.makeProgressBar = [] { return NewProgressBar(); };
  if (!options_.sleep) options_.sleep = [](uint32_t milliseconds) { platform::Sleep(milliseconds); };
}

SetupRunner::~SetupRunner() {
  ReleaseArchive();
  ReleaseElement(&archivePath_);
}

void SetupRunner::ReleaseArchive() {
  if (archive_ == nullptr) return;
  archive_->Close();
  ReleaseElement(&archive_);
}

int SetupRunner::Run() {
  archivePath_ = CreateElement<String>(kTypeString);
  // Run gives 1 when the path string or the SystemApp is missing, before any window is made.
  if (archivePath_ == nullptr) return 1;
  Core* core = CurrentCore();
  auto* app = core ? static_cast<SystemApp*>(core->GetSingleton(kTypeSystemApp)) : nullptr;
  if (app == nullptr) {
    ReleaseElement(&archivePath_);
    return 1;
  }

  int result = 1;
  std::unique_ptr<ProgressBar> bar(options_.makeProgressBar());
  // One flag per phase, set once the phase's step succeeds, so its turn 1 does not run the step
  // again.
  std::unique_ptr<bool[]> done(new (std::nothrow) bool[kPhaseCount]());
  if (bar && done) {
    bar->Open(kCaption, kStartText);
    result = 0;
    unsigned t = 0;
    for (;;) {
      Tick tick;
      tick.t = t;
      tick.phase = static_cast<int>(t / kTicksPerPhase);
      tick.sub = static_cast<int>(t % kTicksPerPhase);
      // Texts change only when the phase changes, so a failure text stays up while the failed
      // phase is retried.
      if (tick.phase != shownPhase_) {
        shownPhase_ = tick.phase;
        if (tick.phase < kPhaseCount) bar->SetText(kPhaseTexts[static_cast<size_t>(tick.phase)]);
      }
      // Tick 120 is phase 4: no text is set for it, and the loop ends with result 0.
      if (tick.phase == kPhaseCount) break;
      bar->SetProgress(static_cast<float>(tick.sub) / static_cast<float>(kTicksPerPhase));
      bool advance = true;
      if (tick.sub == 1 && !done[static_cast<size_t>(tick.phase)]) {
        tick.stepRan = true;
        tick.stepResult = RunPhase(tick.phase, bar.get());
        if (tick.stepResult == 0) {
          done[static_cast<size_t>(tick.phase)] = true;
        } else {
          // t is reset before the sleep below, so that sleep already uses the phase-start delay.
          t = static_cast<unsigned>(tick.phase) * kTicksPerPhase;
          advance = false;
        }
      }
      // A watch hook that returns false stops the run with 1.
      if (options_.watch && !options_.watch(tick)) {
        result = 1;
        break;
      }
      options_.sleep(t % kTicksPerPhase == 0 ? kPhaseStartSleep : kTickSleep);
      if (advance) ++t;
    }
  }
  // The window, the flags, the archive and the path are released on every way out of the loop.
  if (bar) bar->Close();
  bar.reset();
  done.reset();
  ReleaseArchive();
  ReleaseElement(&archivePath_);
  return result;
}

int SetupRunner::RunPhase(int phase, ProgressBar* bar) {
  int result = 0;
  switch (phase) {
    case 0:
      // OpenArchive sets its own failure text, so phase 0 returns directly.
      return OpenArchive(bar);
    case 1:
      result = InstallDrivers(archive_);
      break;
    case 2:
      result = InstallFirefoxExtension(archive_);
      break;
    // Phase 3, the last, is the only phase that reaches default.
    default:
      result = InstallActiveXControl(archive_);
      break;
  }
  if (result != 0 && kPhaseFailureTexts[phase] != nullptr) bar->SetText(kPhaseFailureTexts[phase]);
  return result;
}

int SetupRunner::OpenArchive(ProgressBar* bar) {
  // An archive from an earlier attempt would keep the file open.
  ReleaseArchive();
  Core* core = CurrentCore();
  auto* app = core ? static_cast<SystemApp*>(core->GetSingleton(kTypeSystemApp)) : nullptr;
  // The archive goes only into the run's own temporary folder.
  const char* folder = app ? app->GetTempFolder() : nullptr;
  if (folder == nullptr || *folder == '\0') return kFail;
  archivePath_->Set(folder);
  archivePath_->Append(kArchiveFileName);
  // The file name is appended straight to the temp folder text, with nothing inserted between
  // them.
  int written = ExtractArchiveResource(options_.archiveResourceId, archivePath_->GetText());
  if (written != kOk) return written;
  archive_ = CreateElement<Archive>(kTypeArchive);
  if (archive_ == nullptr) {
    bar->SetText(kPhaseFailureTexts[0]);
    return kNoElement;
  }
  // A reference is taken here; ReleaseArchive closes the archive and releases the element.
  archive_->AddRef();
  int result = archive_->SetMode(kModeRead);
  // The archive is opened only after read mode is set.
  if (result == kOk) result = archive_->Open(archivePath_->GetText());
  if (result != kOk) bar->SetText(kPhaseFailureTexts[0]);
  return result;
}

}  // namespace viewersetup
