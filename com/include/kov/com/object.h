// COM objects of an in-process server: the module's lock count, reference
// counting with aggregation, QueryInterface from a table, and the class
// factory.
//
// A class derives from ObjectRoot and the interfaces it implements, lists
// them in InterfaceTable(), and is instantiated as ComObject<Class>, which
// gives every interface the same IUnknown: the outer object's when the
// object is aggregated, the object's own otherwise.
#pragma once

#include <cstddef>
#include <new>
#include <span>

#include "kov/com/com.h"

namespace kov::com {

// The server module: its instance handle and its lock count (live objects,
// class factories and IClassFactory::LockServer locks).
class Module {
 public:
  // From DllMain (DLL_PROCESS_ATTACH).
  static void SetInstance(HINSTANCE instance);
  static HINSTANCE Instance();
  // The module's full file name.
  static std::wstring FileName();
  static void Lock();
  static void Unlock();
  static LONG LockCount();
  // S_OK when nothing holds the module, else S_FALSE (DllCanUnloadNow).
  static HRESULT CanUnloadNow();
};

class ObjectRoot;

// One QueryInterface entry: the interface identifier and how the object
// becomes that interface's pointer.
struct InterfaceEntry {
  const IID* iid;
  void* (*cast)(ObjectRoot* object);
};

// The entry of interface I of class T (derived from ObjectRoot).
template <class T, class I>
constexpr InterfaceEntry Entry(const IID& iid) {
  return {&iid, [](ObjectRoot* object) -> void* { return static_cast<I*>(static_cast<T*>(object)); }};
}
// The same, for an interface that T has more than once: Via is the base
// through which it is reached.
template <class T, class I, class Via>
constexpr InterfaceEntry EntryVia(const IID& iid) {
  return {&iid,
          [](ObjectRoot* object) -> void* { return static_cast<I*>(static_cast<Via*>(static_cast<T*>(object))); }};
}

class ObjectRoot {
 public:
  ObjectRoot();
  virtual ~ObjectRoot();
  ObjectRoot(const ObjectRoot&) = delete;
  ObjectRoot& operator=(const ObjectRoot&) = delete;

  // The interfaces the object answers, in order; IUnknown is answered by
  // the framework.
  virtual std::span<const InterfaceEntry> InterfaceTable() const = 0;
  // After construction, before the object is handed out; a failure ends it.
  virtual HRESULT FinalConstruct() { return S_OK; }
  // When the last reference goes, before destruction, with the whole
  // object still there.
  virtual void FinalRelease() {}

  // The controlling IUnknown: the outer object's, or the object's own.
  IUnknown* ControllingUnknown() const { return outer_; }
  // The object's own (non-delegating) IUnknown.
  IUnknown* InnerUnknown() { return &inner_; }
  bool IsAggregated() const { return outer_ != &inner_; }

  // What every interface's IUnknown methods do (ComObject).
  HRESULT OuterQueryInterface(REFIID iid, void** out) { return outer_->QueryInterface(iid, out); }
  ULONG OuterAddRef() { return outer_->AddRef(); }
  ULONG OuterRelease() { return outer_->Release(); }

  // The table lookup behind the inner QueryInterface; also answers "does
  // the object implement this interface" (IObjectSafety).
  HRESULT InternalQueryInterface(REFIID iid, void** out);

  // Made by ComObject<T>::Create.
  void SetOuter(IUnknown* outer) { outer_ = outer ? outer : &inner_; }

 private:
  class Inner final : public IUnknown {
   public:
    explicit Inner(ObjectRoot* root) : root_(root) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

   private:
    ObjectRoot* root_;
  };

  Inner inner_;
  IUnknown* outer_;
  LONG refs_ = 0;
};

// The instantiable form of T: one IUnknown for all of T's interfaces.
template <class T>
class ComObject final : public T {
 public:
  template <class... Args>
  explicit ComObject(Args&&... args) : T(std::forward<Args>(args)...) {}
  ~ComObject() override = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return this->OuterQueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->OuterAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return this->OuterRelease(); }

  // IClassFactory::CreateInstance's rules: an aggregated object can only be
  // asked for IUnknown.
  static HRESULT Create(IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer && !::IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) ComObject<T>();
    if (!object) return E_OUTOFMEMORY;
    object->SetOuter(outer);
    IUnknown* inner = object->InnerUnknown();
    inner->AddRef();  // alive through FinalConstruct
    HRESULT hr = object->FinalConstruct();
    if (SUCCEEDED(hr)) hr = inner->QueryInterface(iid, out);
    inner->Release();
    return hr;
  }
};

// IClassFactory for one class; it holds the module while it exists.
class ClassFactory final : public IClassFactory {
 public:
  using CreateFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);
  explicit ClassFactory(CreateFunction create);
  virtual ~ClassFactory();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  CreateFunction create_;
  LONG refs_ = 1;
};

}  // namespace kov::com
