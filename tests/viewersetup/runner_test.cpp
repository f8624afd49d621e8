// The phase loop and the progress window: a recording window and sleeps that
// only count, so that retries are seen without waiting for them.
#include <memory>
#include <string>
#include <vector>

#include "InstallerMain.h"
#include "SetupRunner.h"
#include "SampleIds.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "setup_test_util.h"

namespace {

namespace reg = platform::reg;
using namespace KLV2;
using namespace viewersetup;
using setuptest::HeldFile;
using setuptest::InstallerCore;

// What the loop showed.
struct Shown {
  std::vector<std::string> texts;
  std::vector<float> progress;
  bool opened = false;
  bool closed = false;
};

class RecordingBar final : public ProgressBar {
 public:
  explicit RecordingBar(Shown* shown) : shown_(shown) {}
  int Open(const char* caption, const char* text) override {
    EXPECT_STREQ(caption, "Kelvaron Viewer Installer");
    shown_->opened = true;
    shown_->texts.push_back(text);
    return 1;
  }
  int Close() override {
    shown_->closed = true;
    return 0;
  }
  int SetProgress(float value) override {
    shown_->progress.push_back(value);
    return 0;
  }
  int SetText(const char* text) override {
    // Repeats of the same text are one text on the window.
    if (shown_->texts.empty() || shown_->texts.back() != text) shown_->texts.push_back(text);
    return 0;
  }
  int GetShownPosition() override { return 0; }

 private:
  Shown* shown_;
};

class Runner : public setuptest::InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    UseMainPath(Win("Kelvaron\\"));
  }

  // A run with the recording window; the watcher sees every turn and may end
  // the run.
  int Run(std::function<bool(const SetupRunner::Tick&)> watch = nullptr, int resourceId = 128) {
    SetupRunner::Options options;
    options.makeProgressBar = [this] { return new RecordingBar(&shown_); };
    options.sleep = [this](uint32_t milliseconds) { sleeps_.push_back(milliseconds); };
    options.watch = [this, watch](const SetupRunner::Tick& tick) {
      ticks_.push_back(tick);
      return watch ? watch(tick) : true;
    };
    options.archiveResourceId = resourceId;
    SetupRunner runner(std::move(options));
    return runner.Run();
  }

  int StepRuns(int phase) const {
    int runs = 0;
    for (const SetupRunner::Tick& tick : ticks_) runs += tick.stepRan && tick.phase == phase;
    return runs;
  }

  std::string Viewer(const std::string& relative = "") const { return Win("Kelvaron\\Viewer\\") + relative; }

  Shown shown_;
  std::vector<uint32_t> sleeps_;
  std::vector<SetupRunner::Tick> ticks_;
};

TEST_F(Runner, AnUndisturbedRunPassesEachPhaseOnce) {
  InstallerCore core;
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(shown_.texts, (std::vector<std::string>{"Installing Kelvaron Viewer....",
                                                     "Installing Kelvaron Viewer - Opening Archive.",
                                                     "Installing Kelvaron Viewer - Kelvaron Drivers.",
                                                     "Installing Kelvaron Viewer - Gekko Plug-in.",
                                                     "Installing Kelvaron Viewer - IE ActiveX."}));
  EXPECT_TRUE(shown_.opened && shown_.closed);
  ASSERT_EQ(ticks_.size(), 120u);
  for (int phase = 0; phase < 4; ++phase) EXPECT_EQ(StepRuns(phase), 1) << phase;
  // Every phase: the bar from 0 to 29/30, one long sleep and 29 short ones.
  ASSERT_EQ(shown_.progress.size(), 120u);
  EXPECT_EQ(shown_.progress[0], 0.0f);
  EXPECT_FLOAT_EQ(shown_.progress[29], 29.0f / 30.0f);
  EXPECT_EQ(shown_.progress[30], 0.0f);
  EXPECT_EQ(std::count(sleeps_.begin(), sleeps_.end(), 250u), 4);
  EXPECT_EQ(std::count(sleeps_.begin(), sleeps_.end(), 20u), 116);

  EXPECT_EQ(Get(Viewer("Drivers01\\Kern01.txt")), setuptest::Bytes("1.0.0.92"));
  EXPECT_TRUE(Exists(Viewer("KLVCtrl.dll")));
  EXPECT_EQ(setuptest::RegText(reg::ClassesRoot(), "CLSID\\" KLV_SAMPLE_CLSID "\\InprocServer32", ""),
            Viewer("KLVCtrl.dll"));
  // The archive was written into the run's own folder, and is closed: the
  // folder goes with the core.
  std::string archive = std::string(core.app()->GetTempFolder()) + "PackWin32.DAT";
  EXPECT_EQ(Get(archive), kovtest::ReadNativeFile(setuptest::PayloadPath()));
}

TEST_F(Runner, ALockedDriverKeepsItsPhaseRetryingUntilFreed) {
  InstallerCore core;
  auto held = std::make_unique<HeldFile>(Viewer("Drivers01\\GfxDX7.dll"));
  int failures = 0;
  ASSERT_EQ(Run([&](const SetupRunner::Tick& tick) {
              if (tick.stepRan && tick.phase == 1 && tick.stepResult != 0 && ++failures == 3) held.reset();
              return tick.t < 1000;
            }),
            0);
  EXPECT_EQ(failures, 3);
  EXPECT_EQ(StepRuns(0), 1) << "the archive is not opened again";
  EXPECT_EQ(StepRuns(1), 4);
  EXPECT_EQ(shown_.texts[2], "Installing Kelvaron Viewer - Kelvaron Drivers.");
  EXPECT_EQ(shown_.texts[3], "Please close all Kelvaron instances to complete the update.");
  EXPECT_EQ(shown_.texts[4], "Installing Kelvaron Viewer - Gekko Plug-in.");
  // A failure sends the loop back to the phase's start: the bar drops to 0
  // and the step is tried again after two sleeps of 250 ms.
  size_t failed = 0;
  while (!(ticks_[failed].stepRan && ticks_[failed].phase == 1)) ++failed;
  EXPECT_EQ(ticks_[failed + 1].t, 30u);
  EXPECT_EQ(ticks_[failed + 2].t, 31u);
  EXPECT_TRUE(ticks_[failed + 2].stepRan);
  EXPECT_EQ(sleeps_[failed], 250u);
  EXPECT_EQ(sleeps_[failed + 1], 250u);
  EXPECT_EQ(Get(Viewer("Drivers01\\GfxDX7.dll")), setuptest::PayloadEntry("Drivers01\\GfxDX7.dll"));
}

TEST_F(Runner, AControlInUseAsksToCloseTheBrowser) {
  InstallerCore core;
  auto held = std::make_unique<HeldFile>(Viewer("KLVCtrl4.dll"));
  ASSERT_EQ(Run([&](const SetupRunner::Tick& tick) {
              if (tick.stepRan && tick.phase == 3 && tick.stepResult != 0) held.reset();
              return tick.t < 1000;
            }),
            0);
  EXPECT_EQ(StepRuns(3), 2);
  // The failure text stays until the next phase shows its own: after the
  // last phase, until the window closes.
  EXPECT_EQ(shown_.texts.back(), "Please close Internet Explorer to update the Kelvaron plug-in.");
  EXPECT_EQ(shown_.texts[shown_.texts.size() - 2], "Installing Kelvaron Viewer - IE ActiveX.");
}

TEST_F(Runner, AMissingOrDamagedResourceKeepsTheFirstPhaseRetrying) {
  struct Case {
    int id;
    const char* failureText;  // null: the phase text stays
  };
  for (Case c : {Case{setuptest::kResourceMissing, nullptr}, Case{setuptest::kResourceStartsWithB, nullptr},
                 Case{setuptest::kResourceNotArchive, "Installation Stopped - Unable to open Archive."}}) {
    shown_ = Shown{};
    ticks_.clear();
    InstallerCore core;
    // A run that keeps failing never ends on its own: the watcher stops it
    // after a few attempts, and the run does not count as done.
    EXPECT_EQ(Run([&](const SetupRunner::Tick&) { return StepRuns(0) < 5; }, c.id), 1) << c.id;
    EXPECT_EQ(StepRuns(0), 5) << c.id;
    EXPECT_EQ(StepRuns(1), 0) << c.id;
    for (const SetupRunner::Tick& tick : ticks_) EXPECT_EQ(tick.phase, 0);
    std::vector<std::string> expected = {"Installing Kelvaron Viewer....",
                                         "Installing Kelvaron Viewer - Opening Archive."};
    if (c.failureText) expected.push_back(c.failureText);
    EXPECT_EQ(shown_.texts, expected) << c.id;
    EXPECT_TRUE(shown_.closed);
  }
  EXPECT_FALSE(Exists(Viewer())) << "nothing installed";
}

TEST_F(Runner, WithoutSystemServicesNothingRuns) {
  Core* core = StartLibraryCore();
  EXPECT_EQ(Run(), 1);
  EXPECT_FALSE(shown_.opened);
  StopCore(core);
}

TEST_F(Runner, TheProgramEntryOpensTheCommandLineOnlyAfterACompleteRun) {
  SetupRunner::Options stopped;
  stopped.makeProgressBar = [this] { return new RecordingBar(&shown_); };
  stopped.sleep = [](uint32_t) {};
  stopped.watch = [](const SetupRunner::Tick& tick) { return tick.t < 10; };
  EXPECT_EQ(InstallerMain(nullptr, "C:\\no-such-document.txt", 1, stopped), -1);
  SetupRunner::Options complete = stopped;
  complete.watch = nullptr;
  EXPECT_EQ(InstallerMain(nullptr, "", 1, complete), 0);
  EXPECT_TRUE(Exists(Viewer("KLVCtrl.dll")));
}

// The platform's own window: the dialog under Windows, the terminal line
// elsewhere.
TEST(ProgressWindow, TheBarIsClampedAndQuitMessagesAreSwallowed) {
  std::unique_ptr<ProgressBar> bar(NewProgressBar());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetShownPosition(), -1) << "no window yet";
  EXPECT_EQ(bar->SetProgress(0.5f), 0) << "without a window nothing happens";
  EXPECT_EQ(bar->Open("Kelvaron Viewer Installer", "Installing Kelvaron Viewer...."), 1);
  struct Case {
    float value;
    int shown;
  };
  for (Case c : {Case{1.5f, 65535}, Case{-1.0f, 0}, Case{0.5f, 32767}, Case{29.0f / 30.0f, 63350}}) {
    EXPECT_EQ(bar->SetProgress(c.value), 0);
    EXPECT_EQ(bar->GetShownPosition(), c.shown) << c.value;
  }
  EXPECT_EQ(bar->SetText("Installing Kelvaron Viewer - Opening Archive."), 0);
  platform::EnsureMessageQueue();
  ASSERT_TRUE(platform::PostThreadMessage(platform::GetCurrentThreadId(), 0x0012 /* WM_QUIT */, 0, 0));
  EXPECT_EQ(bar->SetProgress(0.25f), -1);
  EXPECT_EQ(bar->SetProgress(0.25f), 0) << "the quit message was taken";
  EXPECT_EQ(bar->Close(), 0);
  EXPECT_EQ(bar->GetShownPosition(), -1);
}

}  // namespace
