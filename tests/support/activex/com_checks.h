// Checks the control suites share: OLE for the test, an aggregating outer
// object, members called by name as a script calls them, the registry keys
// under HKEY_CLASSES_ROOT, and regsvr32.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kov/com/com.h"

namespace axtest {

// OLE on this thread for the test.
class OleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::OleInitialize(nullptr), S_OK); }
  void TearDown() override { ::OleUninitialize(); }
};

// An outer object that counts the references the inner object passes on.
class AggregatingOuter final : public IUnknown {
 public:
  virtual ~AggregatingOuter() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  ULONG refs = 1;
  IUnknown* inner = nullptr;
};

// The class factory of a class of a server library (a Windows path), made
// through its DllGetClassObject without registration; the library stays
// loaded (COM may still hold it). Null when it cannot be had.
kov::com::ComPtr<IClassFactory> ServerClassFactory(const std::wstring& library, REFCLSID clsid);

// Each answered interface is there and leads back to one IUnknown; each
// refused one gives E_NOINTERFACE.
void ExpectOneIdentity(IUnknown* object, std::initializer_list<const IID*> answered,
                       std::initializer_list<const IID*> refused);

// The factory's objects can be aggregated, and only asked for IUnknown then;
// through an interface (iid) of the inner object the outer one answers and
// counts.
void ExpectAggregatable(IClassFactory* factory, REFIID iid);

// IObjectSafety: each case sets options and reads back those of IDispatch.
struct SafetyCase {
  const IID* iid;
  DWORD mask, options;
  HRESULT result;
  DWORD enabledAfter;
};
void ExpectSafetyCases(IObjectSafety* safety, std::initializer_list<SafetyCase> cases);

// Calls a member by name through IDispatch, as a script does; the arguments
// in the order of the call (a property put's value named as such).
HRESULT CallByName(IDispatch* object, const wchar_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result,
                   DISPID* id = nullptr);
VARIANT Long(long value);
VARIANT Number(double value);
VARIANT Text(const wchar_t* value);

std::wstring Lower(std::wstring text);

// Under HKEY_CLASSES_ROOT.
bool ReadClassesValue(const std::wstring& key, const wchar_t* name, std::wstring* value);
bool ClassesKeyExists(const std::wstring& key);
std::set<std::wstring> ClassesSubkeys(const std::wstring& key);

// Values under HKEY_CLASSES_ROOT (name null: the key's default value).
struct ClassesValue {
  std::wstring key;
  const wchar_t* name;
  std::wstring value;
};
void ExpectClassesValues(std::initializer_list<ClassesValue> values);

// A program of the system folder.
std::string SystemProgram(const char* name);
// regsvr32 /s (and /u) on a library (a host path); its exit status.
int RunRegsvr32(const std::string& library, bool unregister);

}  // namespace axtest
