// The boundary between the scene host and a scene engine library
// (Torvi3DEngine.dll): the engine object and its two listeners, implemented
// by the engine; the host's callback interface, implemented by the control;
// and the three functions an engine library exports.
//
// Both sides compile against this header, so the order of the virtual
// operations and of the engine's data members below is the binary contract:
// positions the host never calls are kept as reserved slots so that the
// others keep their places. Strings are narrow strings in the system ANSI
// code page, passed by constant reference; floats are 32-bit; flags are
// 32-bit values 0 or 1. No exception crosses the boundary.
#pragma once

#include <cstdint>
#include <string>

// Virtual interfaces without a virtual destructor: objects of the engine end
// through dllDestroyEngine, never through these pointers.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Window notifications, engine side (positions 0 and 2 are not called).
class EngineWindowListener {
 public:
  virtual void Reserved0() {}
  virtual void OnFocusGained() = 0;  // 1
  virtual void Reserved2() {}
  virtual void OnMoved() = 0;    // 3
  virtual void OnResized() = 0;  // 4

 protected:
  ~EngineWindowListener() = default;
};

// Keyboard and mouse input, engine side. x and y are pixels relative to the
// top-left corner of the host window's outer rectangle; buttons are 0 (left)
// and 1 (right); key codes are the engine's (EngineKeyMap.h).
class EngineInputListener {
 public:
  virtual void Reserved0() {}
  virtual void Reserved1() {}
  virtual void Reserved2() {}
  virtual void Reserved3() {}
  virtual void Reserved4() {}
  virtual void OnKeyDown(int32_t key) = 0;                              // 5
  virtual void OnKeyUp(int32_t key) = 0;                                // 6
  virtual void OnButtonDown(int32_t button, int32_t x, int32_t y) = 0;  // 7
  virtual void OnButtonUp(int32_t button, int32_t x, int32_t y) = 0;    // 8
  virtual void Reserved9() {}
  virtual void OnButtonDoubleClick(int32_t button, int32_t x, int32_t y) = 0;  // 10
  virtual void OnMouseMove(int32_t x, int32_t y) = 0;                          // 11
  virtual void OnMouseWheel(int32_t x, int32_t y, int32_t delta) = 0;          // 12
  virtual void OnInputFocus(int32_t x, int32_t y) = 0;                         // 13
  virtual void Reserved14() {}
  virtual void OnInputFocusLost() = 0;     // 15
  virtual void OnChar(int32_t code) = 0;  // 16

 protected:
  ~EngineInputListener() = default;
};

// The host's side, implemented by the control and handed to the engine. The
// engine calls it on the host's window thread only, from within its own
// operations.
class EngineCallBack {
 public:
  virtual ~EngineCallBack() = default;
  virtual std::wstring GetCharacterName(uint32_t id) = 0;
  virtual std::wstring RefreshMessage(uint32_t messageTime) = 0;
  virtual bool ExternClose(const std::string& address) = 0;
  virtual void ShowSystemMouse(bool visible) = 0;
  virtual void SetCursorType(int32_t type) = 0;
};

// The engine object.
class SceneEngine {
 public:
  virtual void Reserved0() {}
  virtual const std::string& GetName() const = 0;  // 1
  virtual void Reserved2() {}
  virtual void Launch() = 0;       // 3
  virtual void RenderFrame() = 0;  // 4
  virtual void Shutdown() = 0;     // 5
  virtual void Reserved6() {}
  virtual void Reserved7() {}
  virtual void SetSourceFolder(const std::string& folder) = 0;  // 8
  virtual void Reserved9() {}
  virtual void SetLocalDataFolder(const std::string& folder) = 0;  // 10
  virtual void Reserved11() {}
  virtual void SetEngineFolder(const std::string& folder) = 0;  // 12
  virtual void Reserved13() {}
  virtual void SetWindow(void* window, int32_t width, int32_t height) = 0;  // 14
  virtual void SetCameraPosition(float x, float y, float z) = 0;            // 15
  virtual void SetCameraOrientation(float w, float x, float y, float z) = 0;  // 16
  virtual void SetCameraMoveSpeed(float speed) = 0;                           // 17
  virtual void Reserved18() {}
  virtual void EnableCollision(int32_t flag) = 0;             // 19
  virtual void SetFarClipDistance(float distance) = 0;        // 20
  virtual void SetNearClipDistance(float distance) = 0;       // 21
  virtual void SetBlockLoading(int32_t flag) = 0;             // 22
  virtual void SwitchOverlayVis(const std::string& name) = 0;  // 23
  virtual void FireLuaEvent(const std::string& eventName, const std::string& argument) = 0;  // 24
  virtual void Reserved25() {}
  virtual void SetOffLineMode() = 0;  // 26

  // Read by the host for every forwarded window message and input event.
  EngineWindowListener* m_windowListener = nullptr;
  EngineInputListener* m_inputListener = nullptr;
  // Written by the host when it starts the engine.
  EngineCallBack* m_callBack = nullptr;

 protected:
  ~SceneEngine() = default;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// The exports of an engine library: undecorated C names, no arguments.
extern "C" {
using DllCreateEngineFunction = SceneEngine* (*)();
using DllGetEngineFunction = SceneEngine* (*)();
using DllDestroyEngineFunction = void (*)();
}

inline constexpr char kDllCreateEngine[] = "dllCreateEngine";
inline constexpr char kDllGetEngine[] = "dllGetEngine";
inline constexpr char kDllDestroyEngine[] = "dllDestroyEngine";
