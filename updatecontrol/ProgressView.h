// The update's progress dialog as the control sees it: made for a centring
// window, created owned by the control's window, shown, moved from 0 to 100,
// hidden, destroyed. Windows has the real dialog; the terminal rendering here
// draws the same bar on standard error.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/messages.h"

// A window rectangle in screen coordinates (RECT).
struct ViewRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
};

class IProgressView {
 public:
  virtual ~IProgressView() = default;
  // Creates the modeless dialog owned by the window; false when it cannot.
  virtual bool Create(platform::WindowHandle owner) = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // Moves the progress bar (0..100).
  virtual void SetPos(int32_t percent) = 0;
  // The dialog's rectangle; false without a dialog.
  virtual bool GetRect(ViewRect* rect) = 0;
  // Destroys the dialog's window (the object stays until it is released).
  virtual void Destroy() = 0;
};

// The bar on standard error: one line redrawn in place when standard error
// is a terminal, otherwise one line each time another 10 % is reached.
class TerminalProgressView : public IProgressView {
 public:
  TerminalProgressView();
  ~TerminalProgressView() override;

  bool Create(platform::WindowHandle owner) override;
  void Show() override;
  void Hide() override;
  void SetPos(int32_t percent) override;
  bool GetRect(ViewRect* rect) override;
  void Destroy() override;

 private:
  void Draw();
  void Clear();

  bool created_ = false;
  bool visible_ = false;
  bool terminal_ = false;
  bool drawn_ = false;      // a line is on the terminal
  int32_t percent_ = 0;
  int32_t lastStep_ = -1;   // the last 10 % step written (not a terminal)
};
