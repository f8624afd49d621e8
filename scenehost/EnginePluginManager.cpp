/*
 * Keeps loaded engine libraries by path and their engines by name, and tracks which engine is
 * current and whether it runs. LoadEngineLibrary loads each path once and registers what its
 * create export returns. SetCurrentEngine, StartCurrentEngine, RenderFrame and StopCurrentEngine
 * then drive one engine, with running_ guarding each Shutdown so it follows a Launch once.
 * UnloadAll tears down library by library and resets all state.
 */
#include "EnginePluginManager.h"

#include <cstring>

namespace {

// Converts an export's address to a typed function pointer by copying its bytes, since a direct
// cast between object and function pointers is not portable.
template <typename Function>
Function Export(const EngineLibrary& library, const char* name) {
  void* address = library.Find(name);
  Function function = nullptr;
  static_assert(sizeof(function) == sizeof(address));
  std::memcpy(&function, &address, sizeof function);
  return function;
}

}  // namespace

bool EngineLibrary::Load() {
  module_ = platform::Module::LoadWithAlteredSearchPath(path_);
  return module_ != nullptr;
}

void* EngineLibrary::Find(const char* exportName) const { return module_ ? module_->Find(exportName) : nullptr; }

EnginePluginManager& EnginePluginManager::Instance() {
  static EnginePluginManager* manager = new EnginePluginManager();
  return *manager;
}

EnginePluginManager::~EnginePluginManager() = default;

bool EnginePluginManager::LoadEngineLibrary(const std::string& path) {
  // operator[] inserts an empty slot for a new path, so a failed load must erase it again;
  // otherwise UnloadAll would dereference the null entry.
  std::unique_ptr<EngineLibrary>& slot = libraries_[path];
  if (!slot) {
    auto library = std::make_unique<EngineLibrary>(path);
    if (!library->Load()) {
      libraries_.erase(path);
      return false;
    }
    slot = std::move(library);
  }
  const auto create = Export<DllCreateEngineFunction>(*slot, kDllCreateEngine);
  if (!create) return false;  // the library stays loaded
  // A null engine is not registered, yet the load still counts as a success.
  if (SceneEngine* engine = create()) Register(engine);
  return true;
}

void EnginePluginManager::Register(SceneEngine* engine) {
  SceneEngine*& slot = engines_[engine->GetName()];
  if (!slot) slot = engine;  // the first engine of a name stays
}

void EnginePluginManager::Unregister(SceneEngine* engine) {
  const auto it = engines_.find(engine->GetName());
  if (it == engines_.end()) return;
  // Unregistering the current engine shuts it down if it runs and clears current_, so nothing
  // points at it afterwards.
  if (engine == current_) {
    if (running_) {
      current_->Shutdown();
      running_ = false;
    }
    current_ = nullptr;
  }
  engines_.erase(it);
}

SceneEngine* EnginePluginManager::FindEngine(const std::string& name) const {
  const auto it = engines_.find(name);
  return it == engines_.end() ? nullptr : it->second;
}

void EnginePluginManager::SetCurrentEngine(SceneEngine* engine) {
  // Setting the same engine again leaves it running.
  if (current_ && current_ != engine && running_) {
    current_->Shutdown();
    running_ = false;
  }
  current_ = engine;
}

bool EnginePluginManager::StartCurrentEngine(void* window, int32_t width, int32_t height,
                                             const std::string& sourceFolder, const std::string& localDataFolder,
                                             const std::string& engineFolder) {
  if (running_ || !current_) return false;
  current_->SetWindow(window, width, height);
  current_->SetSourceFolder(sourceFolder);
  current_->SetLocalDataFolder(localDataFolder);
  current_->SetEngineFolder(engineFolder);
  running_ = true;
  current_->Launch();
  return true;
}

void EnginePluginManager::RenderFrame() {
  if (running_) current_->RenderFrame();
}

void EnginePluginManager::StopCurrentEngine() {
  if (!running_) return;
  current_->Shutdown();
  running_ = false;
}

void EnginePluginManager::UnloadAll() {
  for (auto& [path, library] : libraries_) {
    // The engine is unregistered before dllDestroyEngine and Free, so its Shutdown still runs
    // while the library is loaded.
    if (const auto get = Export<DllGetEngineFunction>(*library, kDllGetEngine))
      if (SceneEngine* engine = get()) Unregister(engine);
    if (const auto destroy = Export<DllDestroyEngineFunction>(*library, kDllDestroyEngine)) destroy();
    library->Free();
  }
  libraries_.clear();
  engines_.clear();
  // An engine that no library owned any more is gone with its library.
  current_ = nullptr;
  running_ = false;
}
