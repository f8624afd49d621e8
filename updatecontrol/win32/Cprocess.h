// The update's progress dialog (dialog resource 203): modeless, owned by
// the control's window, centred on the control's top-level window when it
// starts; the control moves its bar, hides it at 100 % and destroys it.
#pragma once

#include "ProgressView.h"
#include "kov/com/dialog.h"

class Cprocess : public kov::com::Dialog, public IProgressView {
 public:
  // centre: the window the dialog is centred on (none: it stays where the
  // template puts it, hidden until shown).
  explicit Cprocess(HWND centre);
  ~Cprocess() override;

  // IProgressView
  bool Create(platform::WindowHandle owner) override;
  void Show() override;
  void Hide() override;
  void SetPos(int32_t percent) override;
  bool GetRect(ViewRect* rect) override;
  void Destroy() override;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* result) override;

 private:
  void OnInitDialog();

  HWND m_hText = nullptr;      // static 202
  HWND m_hProgress = nullptr;  // progress bar 201
  HWND m_hFile = nullptr;      // static 208
  HWND m_hCentre;
};
