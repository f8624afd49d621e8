// The per-thread core: makes elements by type id, keeps the singleton table,
// the module path and the type names.
#pragma once

#include <cstddef>

#include "klv2/element.h"
#include "platform/module.h"

namespace KLV2 {

// The program instance (HINSTANCE).
using InstanceHandle = platform::ModuleHandle;

class Core : public Element {
 public:
  virtual Element* Create(int typeId, int parameter) = 0;
  virtual void ReleaseElement(Element** holder) = 0;
  virtual Element* GetSingleton(int typeId) = 0;
  virtual void SetSingleton(int typeId, Element* element) = 0;
  virtual void SetModulePath(const char* text) = 0;
  virtual const char* GetModulePath() = 0;
  virtual const char* GetTypeName(int typeId) = 0;
  virtual bool IsSingletonType(int typeId) = 0;
};

// Starts the calling thread's core with its system application object
// (singleton 11, which knows the program's folders and makes the run's
// private temporary folder): null when the core cannot be made.
Core* StartCore(InstanceHandle instance, const char* commandLine, int showCommand,
                const char* moduleFileName);
// Starts a core without the system application object, for programs that
// use the library's files, streams and archives but are not the installer:
// they leave the registry and the user's folders alone.
Core* StartLibraryCore();
// Releases the core and clears the thread's slot.
void StopCore(Core* core);

// The core of the calling thread, or null when none was started.
Core* CurrentCore();

// Create through the current core, typed: null without a core or when the
// element cannot be made.
template <class T>
T* CreateElement(int typeId, int parameter = 0) {
  Core* core = CurrentCore();
  return core ? static_cast<T*>(core->Create(typeId, parameter)) : nullptr;
}

// Gives an element back through the current core and clears the holder.
template <class T>
void ReleaseElement(T** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  Element* element = *holder;
  if (Core* core = CurrentCore()) {
    core->ReleaseElement(&element);
  } else {
    element->Release();
  }
  *holder = nullptr;
}

// Holds one reference to an element and gives it back at the end of scope.
template <class T>
class Held {
 public:
  Held() = default;
  explicit Held(T* element) : element_(element) {}
  ~Held() { ReleaseElement(&element_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Held(Held&& other) noexcept : element_(other.element_) { other.element_ = nullptr; }
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      ReleaseElement(&element_);
      element_ = other.element_;
      other.element_ = nullptr;
    }
    return *this;
  }
  T* get() const { return element_; }
  T* operator->() const { return element_; }
  explicit operator bool() const { return element_ != nullptr; }
  void reset(T* element = nullptr) {
    ReleaseElement(&element_);
    element_ = element;
  }
  T* release() {
    T* element = element_;
    element_ = nullptr;
    return element;
  }

 private:
  T* element_ = nullptr;
};

template <class T>
Held<T> MakeHeld(int typeId, int parameter = 0) {
  return Held<T>(CreateElement<T>(typeId, parameter));
}

// Plain memory of the library: texts and blocks that change hands between the
// library and its callers (ReplaceAll, ReadWholeFile, StaticElementArray) are
// allocated and freed with these. Null when memory runs out.
void* AllocMemory(size_t size);
void FreeMemory(void* block);

}  // namespace KLV2
