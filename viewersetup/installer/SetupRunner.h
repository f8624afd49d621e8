// The installer's driver: four phases run in a timed loop behind the progress
// window, each retried every half second until its step succeeds.
#pragma once

#include <cstdint>
#include <functional>

#include "ProgressBar.h"
#include "klv2/klv2.h"

namespace viewersetup {

// The window's caption and texts.
extern const char kCaption[];
extern const char kStartText[];
extern const char* const kPhaseTexts[4];
extern const char* const kPhaseFailureTexts[4];  // null: the phase text stays

class SetupRunner {
 public:
  // One turn of the loop, as a watcher sees it.
  struct Tick {
    unsigned t = 0;
    int phase = 0;
    int sub = 0;
    bool stepRan = false;  // the phase's step ran in this turn
    int stepResult = 0;    // its result
  };

  // What a run uses. The program takes the defaults; tests replace the
  // window, the sleeps or the resource, and a watcher may end a run early
  // (the program has none, so its run ends only when all phases are done).
  struct Options {
    std::function<ProgressBar*()> makeProgressBar;    // default NewProgressBar
    std::function<void(uint32_t milliseconds)> sleep;  // default platform::Sleep
    std::function<bool(const Tick&)> watch;            // false ends the run
    int archiveResourceId = 128;
  };

  SetupRunner();
  explicit SetupRunner(Options options);
  ~SetupRunner();
  SetupRunner(const SetupRunner&) = delete;
  SetupRunner& operator=(const SetupRunner&) = delete;

  // The phase loop: 0 when all four phases are done; 1 when the run could
  // not start (no SystemApp, no window object) or a watcher ended it.
  int Run();

 private:
  int RunPhase(int phase, ProgressBar* bar);
  int OpenArchive(ProgressBar* bar);
  void ReleaseArchive();

  Options options_;
  KLV2::String* archivePath_ = nullptr;
  KLV2::Archive* archive_ = nullptr;
  int shownPhase_ = -1;
};

}  // namespace viewersetup
