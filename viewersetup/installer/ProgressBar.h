// The installer's progress window: dialog 103 with a text line (control
// 1001) and a bar (control 1002) on Windows (win32/ProgressBarImp.cpp); the
// same text and bar as one line on the terminal elsewhere
// (ProgressBarImp.cpp). A plain class, made with new and deleted directly.
#pragma once

namespace viewersetup {

class ProgressBar {
 public:
  // Creates and shows the window: 1 when it has its bar, else 0.
  virtual int Open(const char* caption, const char* text) = 0;
  // Destroys the window; 0.
  virtual int Close() = 0;
  // Moves the bar (the value is clamped to 0-1) and handles the waiting
  // window messages: -1 when a quit message came (it is not handled), else 0.
  virtual int SetProgress(float value) = 0;
  // Sets the text line; 0.
  virtual int SetText(const char* text) = 0;
  virtual ~ProgressBar() = default;
  // The bar's position as it shows (0-65535), -1 without a window.
  virtual int GetShownPosition() = 0;
};

// The platform's progress window, not yet open; null when it cannot be made.
ProgressBar* NewProgressBar();

// The bar position for a progress value: clamped to 0-1, times 65535,
// truncated toward zero.
int ProgressPosition(float value);

}  // namespace viewersetup
