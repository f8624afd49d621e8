// CCallback: the process-wide status sink of the updater's download
// (IBindStatusCallback for URLDownloadToFileW). A static object that lives
// as long as the library; every control shares it. It keeps the loading
// display's status line (DownloadProgress).
#pragma once

#include "DownloadProgress.h"
#include "kov/com/com.h"

#include <urlmon.h>

class CCallback final : public IBindStatusCallback {
 public:
  static CCallback& Instance();
  scenehost::DownloadProgress& Progress() { return m_progress; }

  // Static: the counts do nothing; no other interface is offered.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 0; }
  ULONG STDMETHODCALLTYPE Release() override { return 0; }

  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return E_NOTIMPL; }
  // The progress and the speed into the status line; S_OK.
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG total, ULONG statusCode, LPCWSTR statusText) override;
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD*, BINDINFO*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return E_NOTIMPL; }

 private:
  CCallback() = default;
  scenehost::DownloadProgress m_progress;
};

// The process clock: milliseconds since the process started (clock()).
uint32_t ProcessClock();
