// The per-thread core and its start and stop.
#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "internal.h"
#include "platform/module.h"
#include "platform/thread.h"

namespace KLV2 {

const char* TypeNameOf(int typeId);
bool IsSingletonTypeId(int typeId);
Element* CreateByType(int typeId);

namespace {

// The thread slot index: one value for the whole process, -1 until the first
// core starts; never freed.
std::atomic<int> g_slotIndex{-1};
// Built on first use, it makes the check and allocation of the slot index one step when several
// threads start cores at the same time.
platform::CriticalSection& SlotLock() {
  static platform::CriticalSection lock;
  return lock;
}

constexpr size_t kMaxModulePath = 260;

class CoreImp final : public ElementImp<Core, kTypeCore> {
 public:
  // The index is shared by the whole process, not kept per core, so setting it changes what
  // CurrentCore reads on every thread.
  int GetParameter() override { return g_slotIndex.load(); }
  int SetParameter(int value) override {
    g_slotIndex.store(value);
    return kOk;
  }

  // The slot is emptied before the application is destroyed, so GetSingleton stops handing it out
  // during its teardown.
  int Destroy() override {
    // The system application object belongs to the core.
    if (Element* app = singletons_[kTypeSystemApp]) {
      singletons_[kTypeSystemApp] = nullptr;
      app->Destroy();
    }
    return ElementImp::Destroy();
  }

  Element* Create(int typeId, int parameter) override {
    Element* element = CreateByType(typeId);
    if (element == nullptr) return nullptr;
    element->SetParameter(parameter);
    if (element->Init() != kOk) {
      element->Destroy();
      return nullptr;
    }
    return element;
  }

  // A null holder or an empty one is left alone; otherwise the element is released and the holder
  // nulled, so a second call does nothing.
  void ReleaseElement(Element** holder) override {
    if (holder == nullptr || *holder == nullptr) return;
    (*holder)->Release();
    *holder = nullptr;
  }

  // Ids outside 0 to kTypeCount-1 read as null here and are ignored by SetSingleton; no reference
  // is taken on a stored element.
  Element* GetSingleton(int typeId) override {
    return (typeId >= 0 && typeId < kTypeCount) ? singletons_[typeId] : nullptr;
  }
  void SetSingleton(int typeId, Element* element) override {
    if (typeId >= 0 && typeId < kTypeCount) singletons_[typeId] = element;
  }

  void SetModulePath(const char* text) override { modulePath_ = CopyText(text); }
  const char* GetModulePath() override { return modulePath_.get(); }

  const char* GetTypeName(int typeId) override { return TypeNameOf(typeId); }
  bool IsSingletonType(int typeId) override { return IsSingletonTypeId(typeId); }

 private:
  HeapText modulePath_;
  Element* singletons_[kTypeCount] = {};
};

}  // namespace

// -1 means no core has started in this process; otherwise the result is what the calling thread
// last stored in the slot, which Start sets and StopCore clears.
Core* CurrentCore() {
  int index = g_slotIndex.load();
  if (index < 0) return nullptr;
  return static_cast<Core*>(platform::TlsGetValue(static_cast<uint32_t>(index)));
}

namespace {

Core* Start(InstanceHandle instance, const char* commandLine, int showCommand, const char* moduleFileName,
            bool withSystemApp) {
  CoreImp* core = new (std::nothrow) CoreImp();
  if (core == nullptr) return nullptr;
  core->AddRef();

  bool ok = true;
  {
    std::lock_guard<platform::CriticalSection> lock(SlotLock());
    // Checked under the lock so only the first start allocates the slot; the index must fit an
    // int, since -1 marks it unset.
    if (g_slotIndex.load() == -1) {
      uint32_t index = platform::TlsAlloc();
      if (index == platform::kTlsOutOfIndexes || index > 0x7FFFFFFFu) {
        ok = false;
      } else {
        g_slotIndex.store(static_cast<int>(index));
      }
    }
  }
  if (ok) ok = platform::TlsSetValue(static_cast<uint32_t>(g_slotIndex.load()), core);

  if (ok && moduleFileName != nullptr) {
    std::string path = platform::GetModuleFileName(instance);
    if (path.size() > kMaxModulePath - 1) path.resize(kMaxModulePath - 1);
    // The folder is kept up to the last backslash and the given name put after it:
    // "C:\App\viewer.exe" with "data.bin" gives "C:\App\data.bin". A path without a backslash
    // leaves the module path unset and does not fail the start.
    size_t slash = path.rfind('\\');
    if (slash != std::string::npos) {
      path.resize(slash + 1);
      path += moduleFileName;
      core->SetModulePath(path.c_str());
    }
  }
  if (ok && core->Init() != kOk) ok = false;
  if (ok && withSystemApp) {
    Element* app = NewSystemAppImp(instance, commandLine, showCommand);
    if (app == nullptr) {
      ok = false;
    } else {
      app->Init();  // its result is not looked at: the texts it could not get stay empty
      core->SetSingleton(kTypeSystemApp, app);
    }
  }
  if (ok) return core;

  // The index is read before the release and the thread's slot emptied after it, so CurrentCore
  // gives null here again; -1 means no slot was allocated.
  int index = core->GetParameter();
  core->Release();
  if (index >= 0) platform::TlsSetValue(static_cast<uint32_t>(index), nullptr);
  return nullptr;
}

}  // namespace

Core* StartCore(InstanceHandle instance, const char* commandLine, int showCommand,
                const char* moduleFileName) {
  return Start(instance, commandLine, showCommand, moduleFileName, true);
}

// With no instance and no module name, no module path is set and no system application is made.
Core* StartLibraryCore() { return Start(nullptr, "", 0, nullptr, false); }

void StopCore(Core* core) {
  if (core == nullptr) return;
  int index = core->GetParameter();
  core->Release();
  if (index >= 0) platform::TlsSetValue(static_cast<uint32_t>(index), nullptr);
}

}  // namespace KLV2
