// The sample viewer control's registration: DllRegisterServer writes its
// class key under HKEY_CLASSES_ROOT, with InprocServer32 naming the file it
// was loaded from, and its ProgID; DllUnregisterServer removes both. The
// registry and the module's own name come through the platform layer, so the
// Linux build (a shared object of the same name) registers the same way.
#include <string>

#include "Exports.h"
#include "SampleIds.h"
#include "platform/module.h"
#include "platform/registry.h"

namespace {

namespace reg = platform::reg;

constexpr long kOk = 0;
constexpr long kClassError = static_cast<long>(0x80040201u);  // SELFREG_E_CLASS

constexpr char kClassKey[] = "CLSID\\" KLV_SAMPLE_CLSID;

bool SetText(reg::HKey parent, const char* subKey, const char* name, const std::string& text) {
  reg::HKey key = nullptr;
  if (reg::CreateKey(parent, subKey, reg::kKeyWrite, &key) != 0) return false;
  bool ok = reg::SetValue(key, name, reg::kSz, text.c_str(), static_cast<uint32_t>(text.size() + 1)) == 0;
  reg::CloseKey(key);
  return ok;
}

}  // namespace

KLV_EXPORT long KLV_STDCALL DllRegisterServer();

KLV_EXPORT long KLV_STDCALL DllRegisterServer() {
  const void* self = reinterpret_cast<const void*>(&DllRegisterServer);
  std::string path = platform::GetModuleFileName(platform::ModuleOfAddress(self));
  if (path.empty()) return kClassError;
  const std::string classKey = kClassKey;
  bool ok = SetText(reg::ClassesRoot(), kClassKey, "", KLV_SAMPLE_NAME) &&
            SetText(reg::ClassesRoot(), (classKey + "\\InprocServer32").c_str(), "", path) &&
            SetText(reg::ClassesRoot(), (classKey + "\\InprocServer32").c_str(), "ThreadingModel", "Apartment") &&
            SetText(reg::ClassesRoot(), (classKey + "\\ProgID").c_str(), "", KLV_SAMPLE_PROGID) &&
            SetText(reg::ClassesRoot(), KLV_SAMPLE_PROGID, "", KLV_SAMPLE_NAME) &&
            SetText(reg::ClassesRoot(), KLV_SAMPLE_PROGID "\\CLSID", "", KLV_SAMPLE_CLSID);
  return ok ? kOk : kClassError;
}

KLV_EXPORT long KLV_STDCALL DllUnregisterServer() {
  long a = reg::DeleteTree(reg::ClassesRoot(), kClassKey);
  long b = reg::DeleteTree(reg::ClassesRoot(), KLV_SAMPLE_PROGID);
  return (a == 0 || a == 2) && (b == 0 || b == 2) ? kOk : kClassError;
}
