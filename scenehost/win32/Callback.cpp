/*
 * Forwards progress from the download's notifications into the shared status line, stamped with
 * the process clock.
 */
#include "Callback.h"

#include <ctime>

CCallback& CCallback::Instance() {
  static CCallback callback;
  return callback;
}

uint32_t ProcessClock() {
  // The assert keeps clock ticks equal to milliseconds.
  static_assert(CLOCKS_PER_SEC == 1000);
  return static_cast<uint32_t>(std::clock());
}

HRESULT CCallback::QueryInterface(REFIID, void** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT CCallback::OnProgress(ULONG progress, ULONG total, ULONG, LPCWSTR) {
  m_progress.OnProgress(progress, total, ProcessClock());
  return S_OK;
}
