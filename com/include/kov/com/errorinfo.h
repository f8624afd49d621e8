// ISupportErrorInfo: which of the object's interfaces may leave error
// information (SetErrorInfo) for their callers. The class derives from it,
// lists those interfaces, and adds the interface's Entry to its table.
#pragma once

#include <span>

#include "kov/com/com.h"

namespace kov::com {

class SupportErrorInfo : public ISupportErrorInfo {
 public:
  // S_OK for a listed interface, S_FALSE for any other.
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    for (const IID* listed : ErrorInfoInterfaces())
      if (::IsEqualIID(iid, *listed)) return S_OK;
    return S_FALSE;
  }

 protected:
  virtual ~SupportErrorInfo() = default;
  virtual std::span<const IID* const> ErrorInfoInterfaces() const = 0;
};

}  // namespace kov::com
