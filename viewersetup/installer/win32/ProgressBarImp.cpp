// The progress window on Windows: dialog 103 of the program, a modeless
// dialog whose messages are handled while the bar moves.
#include <windows.h>
#include <commctrl.h>

#include <new>

#include "../ProgressBar.h"
#include "resource.h"

namespace viewersetup {
namespace {

// The installer handles no dialog message itself: the default behaviour of
// the dialog stays in place.
INT_PTR CALLBACK DialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

// Owns at most one modeless dialog at a time; the destructor and each Open close the previous one,
// so its window handle never leaks between runs.
class ProgressBarImp final : public ProgressBar {
 public:
  // Registers the progress bar control class before any dialog is created, so the bar inside
  // dialog 103 can be built.
  ProgressBarImp() {
    INITCOMMONCONTROLSEX classes{};
    classes.dwSize = sizeof classes;
    classes.dwICC = ICC_PROGRESS_CLASS;
    ::InitCommonControlsEx(&classes);
  }
  ~ProgressBarImp() override { Close(); }

  int Open(const char* caption, const char* text) override {
    Close();
    window_ = ::CreateDialogParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PROGRESS), nullptr,
                                   &DialogProc, 0);
    // With no dialog the caller gets 0 and every later call leaves the window untouched.
    if (window_ == nullptr) return 0;
    HWND bar = ::GetDlgItem(window_, IDC_PROGRESS_BAR);
    if (bar != nullptr) {
      ::SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 65535));
      ::SendMessageA(bar, PBM_SETPOS, 0, 0);
    }
    ::SetDlgItemTextA(window_, IDC_PROGRESS_TEXT, text ? text : "");
    ::SendMessageA(window_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(caption ? caption : ""));
    ::ShowWindow(window_, SW_SHOWNORMAL);
    // A dialog without the bar still stays open and shown, but Open reports 0.
    return bar != nullptr ? 1 : 0;
  }

  int Close() override {
    if (window_ != nullptr) ::DestroyWindow(window_);
    window_ = nullptr;
    return 0;
  }

  int SetProgress(float value) override {
    // Clamps to 0..1, e.g. 1.7 becomes 1.0 and -0.2 becomes 0.0.
    value_ = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    if (window_ == nullptr) return 0;
    if (HWND bar = ::GetDlgItem(window_, IDC_PROGRESS_BAR)) {
      ::SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(static_cast<WORD>(ProgressPosition(value_))), 0);
    }
    MSG message;
    // Pumps every pending message so the dialog repaints between calls; on WM_QUIT it returns -1
    // at once, leaving later messages queued.
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return -1;
      ::TranslateMessage(&message);
      ::DispatchMessageA(&message);
    }
    return 0;
  }

  int SetText(const char* text) override {
    if (window_ != nullptr) ::SetDlgItemTextA(window_, IDC_PROGRESS_TEXT, text ? text : "");
    return 0;
  }

  int GetShownPosition() override {
    HWND bar = window_ ? ::GetDlgItem(window_, IDC_PROGRESS_BAR) : nullptr;
    // -1 means no window or no bar; otherwise the position the control holds.
    return bar ? static_cast<int>(::SendMessageA(bar, PBM_GETPOS, 0, 0)) : -1;
  }

 private:
  HWND window_ = nullptr;
  float value_ = 0.0f;
};

}  // namespace

// Null on allocation failure instead of throwing; the caller owns the object.
ProgressBar* NewProgressBar() { return new (std::nothrow) ProgressBarImp(); }

}  // namespace viewersetup
