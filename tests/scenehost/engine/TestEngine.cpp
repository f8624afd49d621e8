// The project's stand-in for the outside scene engine library
// (Torvi3DEngine.dll): an engine object on the host's boundary that draws a
// scene of its own into the host's window every frame and writes every call
// it receives, with its arguments, to a log beside the library
// (Torvi3DEngine.log) for the tests to read. FireLuaEvent makes it call the
// host's callbacks, so that a page can drive them:
//
//   getCharacterName <id>       GetCharacterName(id), the answer logged
//   refreshMessage <time>       RefreshMessage(time), the answer logged
//   externClose <address>       ExternClose(address)
//   showSystemMouse 0|1         ShowSystemMouse(visible)
//   setCursorType <type>        SetCursorType(type)
//
// The engine's name is TEST_ENGINE_NAME; a build without TEST_ENGINE_CREATE
// exports no dllCreateEngine.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SceneEngine.h"
#include "platform/file.h"
#include "platform/module.h"
#include "scene.h"

#ifdef _WIN32
#define ENGINE_EXPORT extern "C" __declspec(dllexport)
#else
#define ENGINE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Kept until the library goes (the last line is written at its unloading),
// in no memory of the heap: nothing is left behind when the library goes.
const char* LogPath() {
  static char path[1024] = {};
  if (!path[0]) {
    std::string file = platform::GetModuleFileName(platform::ModuleOfAddress(reinterpret_cast<const void*>(&LogPath)));
    const size_t cut = file.find_last_of("\\/");
    file = (cut == std::string::npos ? std::string() : file.substr(0, cut + 1)) + "Torvi3DEngine.log";
    std::snprintf(path, sizeof path, "%s", file.c_str());
  }
  return path;
}

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  std::string text = std::string(line) + "\n";
  platform::File file = platform::File::Open(LogPath(), platform::kAccessWrite, platform::kShareRead,
                                             platform::Disposition::kOpenAlways);
  if (!file.IsOpen() || !file.Seek(0, platform::SeekOrigin::kEnd)) return;
  uint32_t done = 0;
  file.Write(text.data(), static_cast<uint32_t>(text.size()), &done);
}

// The host's answers as UTF-8, for the log.
std::string Utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    const uint32_t u = static_cast<uint32_t>(c);
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

class WindowListener final : public EngineWindowListener {
 public:
  void OnFocusGained() override { Log("OnFocusGained"); }
  void OnMoved() override { Log("OnMoved"); }
  void OnResized() override { Log("OnResized"); }
};

class InputListener final : public EngineInputListener {
 public:
  void OnKeyDown(int32_t key) override { Log("OnKeyDown %d", key); }
  void OnKeyUp(int32_t key) override { Log("OnKeyUp %d", key); }
  void OnButtonDown(int32_t button, int32_t x, int32_t y) override { Log("OnButtonDown %d %d %d", button, x, y); }
  void OnButtonUp(int32_t button, int32_t x, int32_t y) override { Log("OnButtonUp %d %d %d", button, x, y); }
  void OnButtonDoubleClick(int32_t button, int32_t x, int32_t y) override {
    Log("OnButtonDoubleClick %d %d %d", button, x, y);
  }
  void OnMouseMove(int32_t x, int32_t y) override { Log("OnMouseMove %d %d", x, y); }
  void OnMouseWheel(int32_t x, int32_t y, int32_t delta) override { Log("OnMouseWheel %d %d %d", x, y, delta); }
  void OnInputFocus(int32_t x, int32_t y) override { Log("OnInputFocus %d %d", x, y); }
  void OnInputFocusLost() override { Log("OnInputFocusLost"); }
  void OnChar(int32_t code) override { Log("OnChar %d", code); }
};

class TestEngine final : public SceneEngine {
 public:
  TestEngine() {
    m_windowListener = &window_;
    m_inputListener = &input_;
  }
  ~TestEngine() = default;

  const std::string& GetName() const override {
    Log("GetName");
    return name_;
  }
  void Launch() override {
    Log("Launch");
    frames_ = 0;
  }
  void RenderFrame() override {
    if (++frames_ == 1) Log("RenderFrame 1");
    testengine::DrawScene(window_handle_, frames_);
  }
  void Shutdown() override { Log("Shutdown %" PRIu64, frames_); }
  void SetSourceFolder(const std::string& folder) override { Log("SetSourceFolder %s", folder.c_str()); }
  void SetLocalDataFolder(const std::string& folder) override { Log("SetLocalDataFolder %s", folder.c_str()); }
  void SetEngineFolder(const std::string& folder) override { Log("SetEngineFolder %s", folder.c_str()); }
  void SetWindow(void* window, int32_t width, int32_t height) override {
    window_handle_ = window;
    Log("SetWindow %" PRIuPTR " %d %d", reinterpret_cast<uintptr_t>(window), width, height);
  }
  void SetCameraPosition(float x, float y, float z) override { Log("SetCameraPosition %g %g %g", x, y, z); }
  void SetCameraOrientation(float w, float x, float y, float z) override {
    Log("SetCameraOrientation %g %g %g %g", w, x, y, z);
  }
  void SetCameraMoveSpeed(float speed) override { Log("SetCameraMoveSpeed %g", speed); }
  void EnableCollision(int32_t flag) override { Log("EnableCollision %d", flag); }
  void SetFarClipDistance(float distance) override { Log("SetFarClipDistance %g", distance); }
  void SetNearClipDistance(float distance) override { Log("SetNearClipDistance %g", distance); }
  void SetBlockLoading(int32_t flag) override { Log("SetBlockLoading %d", flag); }
  void SwitchOverlayVis(const std::string& name) override { Log("SwitchOverlayVis %s", name.c_str()); }
  void SetOffLineMode() override { Log("SetOffLineMode"); }

  void FireLuaEvent(const std::string& eventName, const std::string& argument) override {
    Log("FireLuaEvent %s %s", eventName.c_str(), argument.c_str());
    if (!m_callBack) return;
    const auto number = static_cast<uint32_t>(std::strtoul(argument.c_str(), nullptr, 10));
    if (eventName == "getCharacterName") {
      Log("GetCharacterName %u -> [%s]", number, Utf8(m_callBack->GetCharacterName(number)).c_str());
    } else if (eventName == "refreshMessage") {
      Log("RefreshMessage %u -> [%s]", number, Utf8(m_callBack->RefreshMessage(number)).c_str());
    } else if (eventName == "externClose") {
      Log("ExternClose %s -> %d", argument.c_str(), m_callBack->ExternClose(argument) ? 1 : 0);
    } else if (eventName == "showSystemMouse") {
      m_callBack->ShowSystemMouse(number != 0);
    } else if (eventName == "setCursorType") {
      m_callBack->SetCursorType(static_cast<int32_t>(number));
    }
  }

 private:
  std::string name_ = TEST_ENGINE_NAME;
  WindowListener window_;
  InputListener input_;
  void* window_handle_ = nullptr;
  uint64_t frames_ = 0;
};

TestEngine* g_engine = nullptr;

// The library's end, as the tests see it.
struct Unloaded {
  ~Unloaded() { Log("library freed"); }
} g_unloaded;

}  // namespace

#if TEST_ENGINE_CREATE
ENGINE_EXPORT SceneEngine* dllCreateEngine() {
  Log("dllCreateEngine");
  if (!g_engine) g_engine = new TestEngine();
  return g_engine;
}
#endif

ENGINE_EXPORT SceneEngine* dllGetEngine() {
  Log("dllGetEngine");
  return g_engine;
}

ENGINE_EXPORT void dllDestroyEngine() {
  Log("dllDestroyEngine");
  delete g_engine;
  g_engine = nullptr;
}
