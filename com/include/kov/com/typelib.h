// The server's type library (resource TYPELIB 1 of the module): loading,
// registration, type information, and IDispatch implemented through it.
#pragma once

#include "kov/com/com.h"
#include "kov/com/object.h"

namespace kov::com {

// Loads the module's type library without registering it.
HRESULT LoadModuleTypeLib(ITypeLib** out);
// The type information of one type of the module's library.
HRESULT GetModuleTypeInfo(REFGUID guid, ITypeInfo** out);
// RegisterTypeLib / UnRegisterTypeLib for the module's library.
HRESULT RegisterModuleTypeLib();
HRESULT UnregisterModuleTypeLib();

// IDispatch of the dual interface I, answered through its type information
// (ITypeInfo::GetIDsOfNames and ITypeInfo::Invoke on this object's I
// vtable). The class implements I's own members.
template <class I>
class DispatchImpl : public I {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    HRESULT hr = TypeInfo();
    if (FAILED(hr)) return hr;
    *out = typeInfo_.Get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (!::IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    HRESULT hr = TypeInfo();
    if (FAILED(hr)) return hr;
    return typeInfo_->GetIDsOfNames(names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* argError) override {
    if (!::IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    HRESULT hr = TypeInfo();
    if (FAILED(hr)) return hr;
    return typeInfo_->Invoke(static_cast<I*>(this), id, flags, params, result, exception, argError);
  }

 protected:
  virtual ~DispatchImpl() = default;

 private:
  HRESULT TypeInfo() {
    if (typeInfo_) return S_OK;
    return GetModuleTypeInfo(__uuidof(I), typeInfo_.Put());
  }
  ComPtr<ITypeInfo> typeInfo_;
};

}  // namespace kov::com
