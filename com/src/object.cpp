/*
 * Keeps the module-wide state of a COM server and the reference counting of its objects.
 * g_instance and g_locks are shared by all callers. Every ObjectRoot and ClassFactory holds one
 * lock while it lives, and LockServer adds or drops one more, so CanUnloadNow answers S_OK only
 * when the count is zero. An ObjectRoot answers IUnknown with its nested Inner and other
 * interfaces from its InterfaceTable. Inner's AddRef and Release count on the root's refs_ and
 * delete the root on the last release.
 */
#include "kov/com/object.h"

#include <new>

namespace kov::com {
namespace {

HINSTANCE g_instance = nullptr;
LONG g_locks = 0;

}  // namespace

void Module::SetInstance(HINSTANCE instance) { g_instance = instance; }
HINSTANCE Module::Instance() { return g_instance; }

std::wstring Module::FileName() {
  // The buffer starts at MAX_PATH and doubles. GetModuleFileNameW returns the full buffer size
  // when it had to truncate, so only n below the size means the whole name fit. For example, a
  // 300-character path fills the first buffer and fits the second.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(g_instance, name.data(), static_cast<DWORD>(name.size()));
    // Zero means failure; the empty result leaves the reason to GetLastError.
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      return name;
    }
    name.resize(name.size() * 2);
  }
}

void Module::Lock() { ::InterlockedIncrement(&g_locks); }
void Module::Unlock() { ::InterlockedDecrement(&g_locks); }
LONG Module::LockCount() { return g_locks; }
HRESULT Module::CanUnloadNow() { return g_locks == 0 ? S_OK : S_FALSE; }

// ---------------------------------------------------------------------------
// ObjectRoot
// ---------------------------------------------------------------------------

ObjectRoot::ObjectRoot() : inner_(this), outer_(&inner_) { Module::Lock(); }

ObjectRoot::~ObjectRoot() { Module::Unlock(); }

// IUnknown always yields inner_, so every caller sees the same identity pointer whatever interface
// it started from; the first table entry whose IID matches wins.
HRESULT ObjectRoot::InternalQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (::IsEqualIID(iid, IID_IUnknown)) {
    *out = &inner_;
  } else {
    for (const InterfaceEntry& entry : InterfaceTable()) {
      if (::IsEqualIID(iid, *entry.iid)) {
        *out = entry.cast(this);
        break;
      }
    }
  }
  if (!*out) return E_NOINTERFACE;
  // Every COM interface begins with IUnknown's methods, so this AddRef reaches whichever pointer
  // is handed out.
  static_cast<IUnknown*>(*out)->AddRef();
  return S_OK;
}

HRESULT ObjectRoot::Inner::QueryInterface(REFIID iid, void** out) { return root_->InternalQueryInterface(iid, out); }

ULONG ObjectRoot::Inner::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&root_->refs_)); }

ULONG ObjectRoot::Inner::Release() {
  const LONG refs = ::InterlockedDecrement(&root_->refs_);
  if (refs == 0) {
    // root_ is copied before the object is deleted, and refs is a local, so nothing reads freed
    // memory afterwards.
    ObjectRoot* root = root_;
    // Calls made during the final release (a window that is destroyed, a
    // sink that is told) may take and drop references again: they must not
    // end the object a second time.
    root->refs_ = 1;
    // FinalRelease runs while the object is still whole, before the destructor drops its module
    // lock.
    root->FinalRelease();
    delete root;
  }
  return static_cast<ULONG>(refs);
}

// ---------------------------------------------------------------------------
// ClassFactory
// ---------------------------------------------------------------------------

ClassFactory::ClassFactory(CreateFunction create) : create_(create) { Module::Lock(); }
ClassFactory::~ClassFactory() { Module::Unlock(); }

HRESULT ClassFactory::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // Both IIDs get the same pointer, since the factory has a single interface chain.
  if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, IID_IClassFactory)) {
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG ClassFactory::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }

ULONG ClassFactory::Release() {
  const LONG refs = ::InterlockedDecrement(&refs_);
  // The factory deletes itself on its last release; its destructor gives back its module lock.
  if (refs == 0) delete this;
  return static_cast<ULONG>(refs);
}

// The outer unknown, the IID and the output are passed to the class's create function unchanged.
HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) { return create_(outer, iid, out); }

HRESULT ClassFactory::LockServer(BOOL lock) {
  if (lock)
    Module::Lock();
  else
    Module::Unlock();
  return S_OK;
}

}  // namespace kov::com
