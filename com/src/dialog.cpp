/*
 * Runs a modeless dialog whose messages are handled by a Dialog object's OnMessage. CreateModeless
 * passes a DialogStart through CreateDialogParamW. On WM_INITDIALOG the static Procedure stores
 * the object in DWLP_USER, sets hwnd_ and hands OnMessage the caller's own value as lParam. Later
 * messages find the object through DWLP_USER. WM_NCDESTROY clears both links, so DestroyDialog and
 * the destructor see a null hwnd_ once the window is gone.
 */
#include "kov/com/dialog.h"

#include "kov/com/object.h"

namespace kov::com {
namespace {

// What WM_INITDIALOG's lParam carries: the object, then the caller's value.
struct DialogStart {
  Dialog* dialog;
  LPARAM parameter;
};

}  // namespace

Dialog::~Dialog() { DestroyDialog(); }

bool Dialog::CreateModeless(int templateId, HWND owner, LPARAM parameter) {
  if (hwnd_) return false;
  // start can live on this stack frame because WM_INITDIALOG is sent before CreateDialogParamW
  // returns.
  DialogStart start{this, parameter};
  HWND hwnd = ::CreateDialogParamW(Module::Instance(), MAKEINTRESOURCEW(templateId), owner, &Dialog::Procedure,
                                   reinterpret_cast<LPARAM>(&start));
  // True only when WM_INITDIALOG reached Procedure and recorded this very window; a second call
  // while a window exists returns false at once.
  return hwnd != nullptr && hwnd_ == hwnd;
}

void Dialog::DestroyDialog() {
  if (hwnd_) ::DestroyWindow(hwnd_);
  hwnd_ = nullptr;
}

INT_PTR CALLBACK Dialog::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Dialog* self = nullptr;
  if (message == WM_INITDIALOG) {
    auto* start = reinterpret_cast<DialogStart*>(lParam);
    self = start->dialog;
    ::SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
    lParam = start->parameter;
  } else {
    self = reinterpret_cast<Dialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
  }
  // Messages that arrive before WM_INITDIALOG find no object yet and get the default handling.
  if (!self) return FALSE;
  INT_PTR result = FALSE;
  const bool handled = self->OnMessage(message, wParam, lParam, &result);
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    self->hwnd_ = nullptr;
  }
  return handled ? result : FALSE;
}

}  // namespace kov::com
