// The process-wide manager of scene engine libraries: it loads engine
// libraries through the platform's module service, keeps the engines they
// create by name, and drives the current engine (start, frames, stop).
// Used from the host's window thread only; no locking.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "SceneEngine.h"
#include "platform/module.h"

// One loaded engine library.
class EngineLibrary {
 public:
  explicit EngineLibrary(std::string path) : path_(std::move(path)) {}
  // LoadLibraryExA with the altered search path: the library's own folder
  // is searched for what it needs. False when it cannot be loaded.
  bool Load();
  // GetProcAddress; null when the library has no such export.
  void* Find(const char* exportName) const;
  // FreeLibrary.
  void Free() { module_.reset(); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<platform::Module> module_;
};

class EnginePluginManager {
 public:
  // The manager of the process: made on first use and kept until the process
  // ends (its libraries are unloaded by UnloadAll, never from the loader's
  // notifications, where freeing a library is not allowed).
  static EnginePluginManager& Instance();

  EnginePluginManager() = default;
  ~EnginePluginManager();
  EnginePluginManager(const EnginePluginManager&) = delete;
  EnginePluginManager& operator=(const EnginePluginManager&) = delete;

  // Loads the library (or takes the one loaded from that path before) and
  // registers the engine its dllCreateEngine makes. False when the library
  // cannot be loaded or has no dllCreateEngine.
  bool LoadEngineLibrary(const std::string& path);
  SceneEngine* FindEngine(const std::string& name) const;
  // A running current engine that differs from the new one is shut down
  // first. Null clears the current engine.
  void SetCurrentEngine(SceneEngine* engine);
  // SetWindow, SetSourceFolder, SetLocalDataFolder, SetEngineFolder, then
  // running, then Launch. False (nothing called) while running or without a
  // current engine.
  bool StartCurrentEngine(void* window, int32_t width, int32_t height, const std::string& sourceFolder,
                          const std::string& localDataFolder, const std::string& engineFolder);
  void RenderFrame();
  void StopCurrentEngine();
  bool IsRunning() const { return running_; }
  SceneEngine* CurrentEngine() const { return current_; }
  // For every library in order of path: the engine of its dllGetEngine is
  // unregistered (shut down first when it runs), dllDestroyEngine is called
  // and the library is freed. Both maps end empty.
  void UnloadAll();

 private:
  void Register(SceneEngine* engine);
  void Unregister(SceneEngine* engine);

  bool running_ = false;
  SceneEngine* current_ = nullptr;
  std::map<std::string, SceneEngine*> engines_;
  std::map<std::string, std::unique_ptr<EngineLibrary>> libraries_;
};
