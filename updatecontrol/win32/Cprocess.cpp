/*
 * Implements the progress view as a modeless Win32 dialog with a progress bar. Create registers
 * the progress control class and builds the dialog. WM_INITDIALOG then picks up the child
 * controls, sets the bar's range and centres the dialog. After that, Show, Hide, SetPos and
 * GetRect act on the window handle, and Destroy ends the dialog.
 */
#include "Cprocess.h"

#include <commctrl.h>

#include "resource.h"

Cprocess::Cprocess(HWND centre) : m_hCentre(centre) {}

Cprocess::~Cprocess() = default;

bool Cprocess::Create(platform::WindowHandle owner) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);
  return CreateModeless(IDD_PROCESS, static_cast<HWND>(owner), 0);
}

void Cprocess::Show() {
  if (Handle()) ::ShowWindow(Handle(), SW_SHOW);
}

void Cprocess::Hide() {
  if (Handle()) ::ShowWindow(Handle(), SW_HIDE);
}

void Cprocess::SetPos(int32_t percent) {
  // Before WM_INITDIALOG and after Destroy the bar handle is null, so positions are dropped.
  if (m_hProgress) ::SendMessageW(m_hProgress, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

bool Cprocess::GetRect(ViewRect* rect) {
  RECT r;
  if (!Handle() || !::GetWindowRect(Handle(), &r)) return false;
  *rect = ViewRect{r.left, r.top, r.right, r.bottom};
  return true;
}

void Cprocess::Destroy() {
  DestroyDialog();
  // The handles are cleared so that calls after Destroy do nothing.
  m_hText = m_hProgress = m_hFile = nullptr;
}

bool Cprocess::OnMessage(UINT message, WPARAM, LPARAM, INT_PTR* result) {
  if (message != WM_INITDIALOG) return false;
  OnInitDialog();
  *result = 0;  // no focus set
  return true;
}

void Cprocess::OnInitDialog() {
  HWND dialog = Handle();
  m_hText = ::GetDlgItem(dialog, IDC_UPDATING);
  m_hFile = ::GetDlgItem(dialog, IDC_FILENAME);
  m_hProgress = ::GetDlgItem(dialog, IDC_PROGRESS);

  ::SendMessageW(m_hProgress, PBM_SETRANGE, 0, 0x640000);  // 0..100
  ::SendMessageW(m_hProgress, PBM_SETSTEP, 1, 0);
  ::SendMessageW(m_hProgress, PBM_SETPOS, 0, 0);

  RECT centre, own;
  // The dialog is centred on the middle of the given window. For example, a window spanning
  // 100..500 and a dialog 200 wide give x = 300 - 100 = 200. Without that window or the
  // rectangles, the dialog keeps the template's place and is not shown here.
  if (m_hCentre && ::GetWindowRect(m_hCentre, &centre) && ::GetWindowRect(dialog, &own)) {
    const int width = own.right - own.left;
    const int height = own.bottom - own.top;
    const int x = (centre.left + centre.right) / 2 - width / 2;
    const int y = (centre.top + centre.bottom) / 2 - height / 2;
    ::MoveWindow(dialog, x, y, width, height, FALSE);
    ::ShowWindow(dialog, SW_SHOW);
    ::UpdateWindow(dialog);
  }
}
