/*
 * Loads the type library embedded in this module's file, hands out its type infos and registers or
 * unregisters it. Each function loads the library afresh from Module::FileName's path, and a
 * ComPtr releases it on return.
 */
#include "kov/com/typelib.h"

namespace kov::com {

HRESULT LoadModuleTypeLib(ITypeLib** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const std::wstring path = Module::FileName();
  // FileName is empty only when GetModuleFileNameW failed, so the last error still gives the
  // reason.
  if (path.empty()) return HRESULT_FROM_WIN32(::GetLastError());
  // The module's file name loads its TYPELIB resource 1.
  return ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, out);
}

HRESULT GetModuleTypeInfo(REFGUID guid, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadModuleTypeLib(lib.Put());
  if (FAILED(hr)) return hr;
  return lib->GetTypeInfoOfGuid(guid, out);
}

HRESULT RegisterModuleTypeLib() {
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadModuleTypeLib(lib.Put());
  if (FAILED(hr)) return hr;
  std::wstring path = Module::FileName();
  // The help folder is the module's folder.
  std::wstring folder = path.substr(0, path.find_last_of(L"\\/") + 1);
  return ::RegisterTypeLib(lib.Get(), path.data(), folder.empty() ? nullptr : folder.data());
}

HRESULT UnregisterModuleTypeLib() {
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadModuleTypeLib(lib.Put());
  if (FAILED(hr)) return hr;
  TLIBATTR* attr = nullptr;
  hr = lib->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  hr = ::UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
  // The attributes are released before the result is judged, on success and failure alike.
  lib->ReleaseTLibAttr(attr);
  // Already gone is no failure.
  if (hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_CANTLOADLIBRARY) hr = S_OK;
  return hr;
}

}  // namespace kov::com
