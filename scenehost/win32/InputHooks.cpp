/*
 * Thread hooks on the control's thread turn retrieved keyboard and mouse messages into calls on
 * the current engine's input listener. The listener is looked up afresh for each message, so
 * whichever engine is current at that moment receives it. Holders register their windows in a
 * shared list, and the hooks exist while that list is not empty.
 */
#include "InputHooks.h"

#include <algorithm>
#include <vector>

#include "EngineKeyMap.h"
#include "EnginePluginManager.h"

namespace {

// Process-wide; used from the control's thread only.
HHOOK g_keyboardHook = nullptr;
HHOOK g_mouseHook = nullptr;
std::vector<HWND> g_windows;  // the holders' windows, oldest first

EngineInputListener* CurrentInput() {
  SceneEngine* engine = EnginePluginManager::Instance().CurrentEngine();
  return engine ? engine->m_inputListener : nullptr;
}

LRESULT CALLBACK KeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
  // Only messages being removed from the queue are forwarded; a PM_NOREMOVE peek would otherwise
  // deliver the same key twice.
  if (code == HC_ACTION && (wParam & PM_REMOVE) && lParam) {
    const MSG* message = reinterpret_cast<const MSG*>(lParam);
    if (message->message == WM_KEYDOWN || message->message == WM_KEYUP) {
      if (EngineInputListener* input = CurrentInput()) {
        // Keys without an entry reach the engine as code 0 rather than being dropped.
        const int32_t key = EngineKeyMap::Instance().Lookup(static_cast<uint32_t>(message->wParam));
        if (message->message == WM_KEYDOWN)
          input->OnKeyDown(key);
        else
          input->OnKeyUp(key);
      }
    }
  }
  // The message is passed on unchanged, so the window still receives it after the engine.
  return ::CallNextHookEx(g_keyboardHook, code, wParam, lParam);
}

LRESULT CALLBACK MouseHook(int code, WPARAM wParam, LPARAM lParam) {
  // Only when the message is taken from the queue: a look without taking it
  // (HC_NOREMOVE) is followed by the taking, and an event must reach the
  // engine once.
  if (code == HC_ACTION && lParam && !g_windows.empty()) {
    const auto* mouse = reinterpret_cast<const MOUSEHOOKSTRUCT*>(lParam);
    RECT outer{};
    ::GetWindowRect(g_windows.front(), &outer);
    const int32_t x = mouse->pt.x - outer.left, y = mouse->pt.y - outer.top;
    if (EngineInputListener* input = CurrentInput()) {
      switch (wParam) {
        case WM_MOUSEMOVE:
          input->OnMouseMove(x, y);
          break;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
          input->OnButtonDown(wParam == WM_LBUTTONDOWN ? 0 : 1, x, y);
          break;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
          input->OnButtonUp(wParam == WM_LBUTTONUP ? 0 : 1, x, y);
          break;
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
          input->OnButtonDoubleClick(wParam == WM_LBUTTONDBLCLK ? 0 : 1, x, y);
          break;
        case WM_MOUSEWHEEL: {
          const auto* extended = reinterpret_cast<const MOUSEHOOKSTRUCTEX*>(lParam);
          // The wheel delta is the signed high word, for example -120 for one notch towards the
          // user.
          input->OnMouseWheel(x, y, static_cast<SHORT>(HIWORD(extended->mouseData)));
          break;
        }
        default:
          break;
      }
    }
  }
  return ::CallNextHookEx(g_mouseHook, code, wParam, lParam);
}

}  // namespace

InputHooks::InputHooks(HWND window) : m_window(window) {
  // A failed install leaves a null handle, which Installed reports and the destructor skips.
  if (g_windows.empty()) {
    const DWORD thread = ::GetCurrentThreadId();
    g_keyboardHook = ::SetWindowsHookExW(WH_GETMESSAGE, &KeyboardHook, nullptr, thread);
    g_mouseHook = ::SetWindowsHookExW(WH_MOUSE, &MouseHook, nullptr, thread);
  }
  g_windows.push_back(window);
}

InputHooks::~InputHooks() {
  const auto it = std::find(g_windows.begin(), g_windows.end(), m_window);
  if (it != g_windows.end()) g_windows.erase(it);
  if (!g_windows.empty()) return;
  if (g_keyboardHook) ::UnhookWindowsHookEx(g_keyboardHook);
  if (g_mouseHook) ::UnhookWindowsHookEx(g_mouseHook);
  g_keyboardHook = nullptr;
  g_mouseHook = nullptr;
}

bool InputHooks::Installed() const { return g_keyboardHook && g_mouseHook; }
