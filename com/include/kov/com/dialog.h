// A modeless dialog from a dialog resource of the module, with its messages
// going to a virtual handler.
#pragma once

#include "kov/com/com.h"

namespace kov::com {

class Dialog {
 public:
  Dialog() = default;
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // CreateDialogParam with the module's template; false when it fails.
  bool CreateModeless(int templateId, HWND owner, LPARAM parameter = 0);
  HWND Handle() const { return hwnd_; }
  void DestroyDialog();

 protected:
  // A message of the dialog; true when handled (*result is then the dialog
  // procedure's answer). Unhandled messages get the default dialog handling.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* result) { return false; }

 private:
  static INT_PTR CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  HWND hwnd_ = nullptr;
};

}  // namespace kov::com
