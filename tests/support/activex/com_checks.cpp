/*
 * Helpers the control suites call to check a COM server. They load a class factory straight from a
 * library and test identity, aggregation and object safety. They call members by name through
 * IDispatch with VARIANTs built here, read keys under HKEY_CLASSES_ROOT, and run regsvr32 from the
 * system folder. The Expect functions report through gtest macros, so an ASSERT in one of them
 * returns from that helper only, not from the calling test.
 */
#include "com_checks.h"  // the Windows headers first

#undef GetSystemDirectory  // the seam's name

#include <algorithm>

#include "platform/paths.h"
#include "process.h"
#include "test_support.h"

namespace axtest {

// Answers IUnknown with itself, as a controlling outer object must. Every other interface goes to
// the inner object once the test has set inner; before that, only IUnknown is answered.
HRESULT AggregatingOuter::QueryInterface(REFIID iid, void** out) {
  if (::IsEqualIID(iid, IID_IUnknown)) {
    *out = this;
    AddRef();
    return S_OK;
  }
  return inner ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
}

kov::com::ComPtr<IClassFactory> ServerClassFactory(const std::wstring& library, REFCLSID clsid) {
  kov::com::ComPtr<IClassFactory> factory;
  // Calling DllGetClassObject directly means the class needs no registration. A missing library or
  // export leaves the result null.
  HMODULE module = ::LoadLibraryW(library.c_str());
  if (!module) return factory;
  auto get = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject")));
  if (get) get(clsid, IID_IClassFactory, factory.PutVoid());
  return factory;
}

void ExpectOneIdentity(IUnknown* object, std::initializer_list<const IID*> answered,
                       std::initializer_list<const IID*> refused) {
  // The pointer the object gives for IUnknown is the identity that every answered interface must
  // lead back to.
  kov::com::ComPtr<IUnknown> identity;
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
  for (const IID* iid : answered) {
    SCOPED_TRACE(kov::com::Narrow(kov::com::GuidString(*iid)));
    kov::com::ComPtr<IUnknown> p, back;
    ASSERT_EQ(object->QueryInterface(*iid, p.PutVoid()), S_OK);
    ASSERT_EQ(p->QueryInterface(IID_IUnknown, back.PutVoid()), S_OK);
    EXPECT_EQ(back.Get(), identity.Get());
  }
  for (const IID* iid : refused) {
    SCOPED_TRACE(kov::com::Narrow(kov::com::GuidString(*iid)));
    kov::com::ComPtr<IUnknown> p;
    EXPECT_EQ(object->QueryInterface(*iid, p.PutVoid()), E_NOINTERFACE);
  }
}

void ExpectAggregatable(IClassFactory* factory, REFIID iid) {
  AggregatingOuter outer;
  kov::com::ComPtr<IUnknown> refused;
  // An aggregated object may be created only for IUnknown, so asking with an outer object for iid
  // must fail before the proper creation below.
  EXPECT_EQ(factory->CreateInstance(&outer, iid, refused.PutVoid()), CLASS_E_NOAGGREGATION);
  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  // Setting inner lets the outer object pass other queries down, which closes the loop an
  // aggregate needs.
  outer.inner = inner;
  IUnknown* control = nullptr;
  ASSERT_EQ(inner->QueryInterface(iid, reinterpret_cast<void**>(&control)), S_OK);
  EXPECT_EQ(outer.refs, 2u);  // the interface's reference is the outer object's
  // The worked count: 2 after the query above, 3 once the interface answers IUnknown with the
  // outer object, 2 after the Reset, and 1 after control is released.
  kov::com::ComPtr<IUnknown> viaInterface;
  ASSERT_EQ(control->QueryInterface(IID_IUnknown, viaInterface.PutVoid()), S_OK);
  EXPECT_EQ(viaInterface.Get(), &outer);
  viaInterface.Reset();
  control->Release();
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(inner->Release(), 0u);
}

void ExpectSafetyCases(IObjectSafety* safety, std::initializer_list<SafetyCase> cases) {
  // Outputs start at 9 so that a call which leaves them unwritten cannot pass. Before any case, 3
  // options must be supported and none enabled.
  DWORD supported = 9, enabled = 9;
  ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, 3u);
  EXPECT_EQ(enabled, 0u);
  for (const SafetyCase& c : cases) {
    SCOPED_TRACE(c.mask);
    // Cases run in order on one object, so each case's expected options follow from those the
    // earlier cases left.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(*c.iid, c.mask, c.options), c.result);
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(enabled, c.enabledAfter);
  }
  // An interface the object does not offer must fail and must zero both outputs.
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IPersistFile, &supported, &enabled), E_NOINTERFACE);
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(enabled, 0u);
}

HRESULT CallByName(IDispatch* object, const wchar_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result,
                   DISPID* id) {
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  DISPID dispid = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
  if (FAILED(hr)) return hr;
  if (id) *id = dispid;
  std::reverse(args.begin(), args.end());  // IDispatch takes the last argument first
  DISPID put = DISPID_PROPERTYPUT;
  // DISPPARAMS holds the argument array, the named ids, the argument count and the named count. A
  // put names one argument DISPID_PROPERTYPUT, and named arguments sit at the front of rgvarg, so
  // after the reversal the last argument in call order is the named one. Example: a put with
  // (index, value) passes rgvarg {value, index}, 2 arguments, 1 named.
  DISPPARAMS params{args.empty() ? nullptr : args.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                    static_cast<UINT>(args.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
  hr = object->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
  // The function owns its copy of args, so BSTRs made by Text are freed here whether or not Invoke
  // succeeded.
  for (VARIANT& v : args) ::VariantClear(&v);
  return hr;
}

VARIANT Long(long value) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT Number(double value) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = value;
  return v;
}

VARIANT Text(const wchar_t* value) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = ::SysAllocString(value);
  return v;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(::towlower(c));
  return text;
}

bool ReadClassesValue(const std::wstring& key, const wchar_t* name, std::wstring* value) {
  HKEY h = nullptr;
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  wchar_t data[1024] = {};
  // One wchar_t less than the buffer is offered, so the zeroed last element stays a terminator
  // even when the stored string has none.
  DWORD size = sizeof data - sizeof(wchar_t), type = 0;
  // Only REG_SZ counts. Any other type returns false and leaves value untouched.
  const bool ok = ::RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS &&
                  type == REG_SZ;
  ::RegCloseKey(h);
  if (ok) *value = data;
  return ok;
}

bool ClassesKeyExists(const std::wstring& key) {
  HKEY h = nullptr;
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  ::RegCloseKey(h);
  return true;
}

std::set<std::wstring> ClassesSubkeys(const std::wstring& key) {
  std::set<std::wstring> names;
  HKEY h = nullptr;
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return names;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    // RegEnumKeyExW overwrites length with the name's length, so it is reset to the buffer size on
    // each round. Any failure, including the end of the list, ends the loop.
    DWORD length = 256;
    if (::RegEnumKeyExW(h, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.insert(name);
  }
  ::RegCloseKey(h);
  return names;
}

void ExpectClassesValues(std::initializer_list<ClassesValue> values) {
  for (const ClassesValue& e : values) {
    SCOPED_TRACE(kov::com::Narrow(e.key));
    std::wstring value;
    // ASSERT_TRUE returns on the first value that cannot be read, so later entries go unchecked.
    ASSERT_TRUE(ReadClassesValue(e.key, e.name, &value));
    EXPECT_EQ(value, e.value);
  }
}

std::string SystemProgram(const char* name) {
  std::string folder = platform::GetSystemDirectory();
  // A separator is added only when missing; an empty folder gives the bare name.
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder + name;
}

int RunRegsvr32(const std::string& library, bool unregister) {
  std::vector<std::string> args;
  if (unregister) args.push_back("/u");
  args.push_back("/s");
  args.push_back(library);
  return kovtest::RunProgram(SystemProgram("regsvr32.exe"), args).status;
}

}  // namespace axtest
