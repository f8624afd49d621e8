// InputHooks: the keyboard (WH_GETMESSAGE) and mouse (WH_MOUSE) hooks of the
// control's thread, which hand key and mouse input to the current engine's
// input listener straight from the thread's message retrieval. The hook
// handles and the window that mouse positions are made relative to are
// process-wide: the first holder installs the hooks, the last one removes
// them, and positions are relative to the oldest holder's window.
#pragma once

#include "kov/com/com.h"

class InputHooks {
 public:
  // Installs the keyboard hook, then the mouse hook, for the calling thread
  // (without a module: thread hooks), unless they are installed already.
  explicit InputHooks(HWND window);
  // Removes the keyboard hook, then the mouse hook, when this was the last
  // holder.
  ~InputHooks();
  InputHooks(const InputHooks&) = delete;
  InputHooks& operator=(const InputHooks&) = delete;

  bool Installed() const;

 private:
  HWND m_window;
};
