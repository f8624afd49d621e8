// The update control as containers use it: the COM object and its OLE
// interfaces, registration by regsvr32, a page in a test container whose
// script is real JScript, and a plain script host (cscript).
#include <gtest/gtest.h>

#include "kov/com/com.h"  // the Windows headers first

#include <commctrl.h>

#undef GetSystemDirectory  // the seam's name

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Automation.h"
#include "AutomationIds.h"
#include "browser.h"
#include "com_checks.h"
#include "host.h"
#include "kov/com/com.h"
#include "platform/paths.h"
#include "process.h"
#include "test_support.h"
#include "updater_support.h"

namespace {

using axtest::ComPtr;
using kov::com::Bstr;
using kov::com::Variant;
using kov::com::Widen;

// The built automation DLL's path, widened for the Windows calls made with it.
std::wstring DllPath() { return Widen(kovtest::BuildPath(AUTOMATION_DLL)); }

using axtest::CallByName;
using axtest::ClassesKeyExists;
using axtest::ClassesSubkeys;
using axtest::Long;
using axtest::Lower;
using axtest::OleTest;
using axtest::ReadClassesValue;
using axtest::SystemProgram;
using axtest::Text;

// ---------------------------------------------------------------------------
// The object, made by the DLL's class factory (no registration needed)
// ---------------------------------------------------------------------------

class ControlObject : public OleTest {
 protected:
  void SetUp() override {
    OleTest::SetUp();
    factory_ = axtest::ServerClassFactory(DllPath(), CLSID_KOVInstaller);
    ASSERT_TRUE(factory_);
    // Read after the factory has loaded the DLL, so GetModuleHandleW finds it without taking a
    // reference.
    module_ = ::GetModuleHandleW(DllPath().c_str());
  }
  void TearDown() override {
    // The factory is released before OleTest's teardown.
    factory_.Reset();
    OleTest::TearDown();
  }
  // Each call makes a new object without an outer object. A failed CreateInstance is recorded, and
  // an empty pointer comes back.
  ComPtr<IKOVInstaller> Make() {
    ComPtr<IKOVInstaller> control;
    EXPECT_EQ(factory_->CreateInstance(nullptr, IID_IKOVInstaller, control.PutVoid()), S_OK);
    return control;
  }
  HMODULE module_ = nullptr;  // stays loaded: COM may still hold it
  ComPtr<IClassFactory> factory_;
};

TEST_F(ControlObject, AnswersTheControlInterfacesWithOneIdentity) {
  ComPtr<IKOVInstaller> control = Make();
  ASSERT_TRUE(control);
  axtest::ExpectOneIdentity(
      control.Get(),
      {&IID_IKOVInstaller, &IID_IDispatch, &IID_IViewObjectEx, &IID_IViewObject2, &IID_IViewObject,
       &IID_IOleInPlaceObjectWindowless, &IID_IOleInPlaceObject, &IID_IOleWindow, &IID_IOleInPlaceActiveObject,
       &IID_IOleControl, &IID_IOleObject, &IID_IPersistStreamInit, &IID_IPersist, &IID_ISpecifyPropertyPages,
       &IID_IQuickActivate, &IID_IPersistStorage, &IID_IDataObject, &IID_IProvideClassInfo, &IID_IProvideClassInfo2,
       &IID_IObjectSafety, &IID_IConnectionPointContainer, &IID_IPersistPropertyBag},
      {&IID_ISupportErrorInfo, &IID_IPersistFile, &IID_IClassFactory});
}

TEST_F(ControlObject, CanBeAggregated) { axtest::ExpectAggregatable(factory_.Get(), IID_IKOVInstaller); }

// Options within the low two bits (values up to 3) are accepted. 4 and 0x13 carry higher bits and
// give E_FAIL, and IPersistFile is not an interface of the object at all, so it gives
// E_NOINTERFACE.
TEST_F(ControlObject, ObjectSafetyAcceptsOptionsWithinThree) {
  ComPtr<IKOVInstaller> control = Make();
  ComPtr<IObjectSafety> safety;
  ASSERT_EQ(control.As(IID_IObjectSafety, &safety), S_OK);
  axtest::ExpectSafetyCases(
      safety.Get(), {
                        {&IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER, INTERFACESAFE_FOR_UNTRUSTED_CALLER, S_OK, 1},
                        {&IID_IPersistPropertyBag, 3, 3, S_OK, 3},
                        {&IID_IDispatch, 2, 0, S_OK, 1},
                        {&IID_IDispatch, 4, 4, E_FAIL, 1},  // INTERFACE_USES_DISPEX
                        {&IID_IDispatch, 0x13, 0x13, E_FAIL, 1},
                        {&IID_IPersistFile, 1, 1, E_NOINTERFACE, 1},
                    });
}

// Checks that the dispatch ids 1 to 4 come from the type library, then round-trips each member
// through IDispatch, then reads the class and library information.
TEST_F(ControlObject, TheMembersAnswerThroughTheTypeLibrary) {
  ComPtr<IKOVInstaller> control = Make();
  IDispatch* dispatch = control.Get();
  struct Member {
    const wchar_t* name;
    DISPID id;
  } members[] = {{L"DllPath", 1}, {L"wbType", 2}, {L"SetEngineVersion", 3}, {L"SetUpdatePath", 4}};
  for (const Member& m : members) {
    LPOLESTR names[1] = {const_cast<LPOLESTR>(m.name)};
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, m.id);
  }
  Variant value;
  EXPECT_EQ(CallByName(dispatch, L"DllPath", DISPATCH_PROPERTYPUT, {Text(L"C:\\x.dll")}, nullptr), S_OK);
  ASSERT_EQ(CallByName(dispatch, L"DllPath", DISPATCH_PROPERTYGET, {}, &value), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  // DllPath accepts a put, but the get still returns an empty string.
  EXPECT_EQ(::SysStringLen(value.bstrVal), 0u);
  value.Clear();
  EXPECT_EQ(CallByName(dispatch, L"wbType", DISPATCH_PROPERTYPUT, {Long(-7)}, nullptr), S_OK);
  ASSERT_EQ(CallByName(dispatch, L"wbType", DISPATCH_PROPERTYGET, {}, &value), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, -7);
  EXPECT_EQ(CallByName(dispatch, L"SetEngineVersion", DISPATCH_METHOD, {Long(3)}, nullptr), S_OK);
  // Both an empty and a filled update path are accepted with S_OK.
  EXPECT_EQ(CallByName(dispatch, L"SetUpdatePath", DISPATCH_METHOD, {Text(L"")}, nullptr), S_OK);
  EXPECT_EQ(CallByName(dispatch, L"SetUpdatePath", DISPATCH_METHOD, {Text(L"http://127.0.0.1/x/")}, nullptr), S_OK);

  // The class information: the coclass and its default source.
  ComPtr<IProvideClassInfo2> info;
  ASSERT_EQ(control.As(IID_IProvideClassInfo2, &info), S_OK);
  GUID source{};
  // The default source interface must be the event interface that pages connect their sinks to.
  ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_TRUE(::IsEqualGUID(source, DIID__IKOVEvents));
  ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(info->GetClassInfo(coclass.Put()), S_OK);
  Bstr name, doc;
  ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, name.Put(), doc.Put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(name.Str(), L"KOVInstaller");
  EXPECT_EQ(doc.Str(), L"KOVInstaller Class");
  ComPtr<ITypeLib> library;
  UINT index = 0;
  ASSERT_EQ(coclass->GetContainingTypeLib(library.Put(), &index), S_OK);
  ASSERT_EQ(library->GetDocumentation(-1, name.Put(), doc.Put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(name.Str(), L"AUTOMATIONLib");
  EXPECT_EQ(doc.Str(), L"Automation 1.0 Type Library");
  ComPtr<ITypeInfo> events;
  ASSERT_EQ(library->GetTypeInfoOfGuid(DIID__IKOVEvents, events.Put()), S_OK);
  BSTR names[3] = {};
  UINT count = 0;
  // Member id 1 of the event interface gives its name, then its two parameter names, so count is
  // 3.
  ASSERT_EQ(events->GetNames(1, names, 3, &count), S_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(names[0], L"DoScriptFunc");
  EXPECT_STREQ(names[1], L"pVar");
  EXPECT_STREQ(names[2], L"count");
  // GetNames hands out BSTRs that the caller must free.
  for (BSTR b : names) ::SysFreeString(b);
}

// The same values are saved by one object and loaded into a fresh one through a stream, a storage
// and a property bag.
TEST_F(ControlObject, PersistsExtentAndWbTypeThroughStreamStorageAndBag) {
  auto configure = [](IKOVInstaller* control, long cx, long cy, long wbType) {
    ComPtr<IOleObject> object;
    ASSERT_EQ(control->QueryInterface(IID_IOleObject, object.PutVoid()), S_OK);
    SIZEL extent{cx, cy};
    ASSERT_EQ(object->SetExtent(DVASPECT_CONTENT, &extent), S_OK);
    ASSERT_EQ(control->put_wbType(wbType), S_OK);
  };
  auto expect = [](IKOVInstaller* control, long cx, long cy, long wbType) {
    ComPtr<IOleObject> object;
    ASSERT_EQ(control->QueryInterface(IID_IOleObject, object.PutVoid()), S_OK);
    SIZEL extent{};
    ASSERT_EQ(object->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
    EXPECT_EQ(extent.cx, cx);
    EXPECT_EQ(extent.cy, cy);
    LONG type = 0;
    ASSERT_EQ(control->get_wbType(&type), S_OK);
    EXPECT_EQ(type, wbType);
  };

  {
    SCOPED_TRACE("stream");
    ComPtr<IKOVInstaller> a = Make(), b = Make();
    configure(a.Get(), 1234, 567, 1);
    ComPtr<IStream> stream;
    ASSERT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
    ComPtr<IPersistStreamInit> save, load;
    ASSERT_EQ(a.As(IID_IPersistStreamInit, &save), S_OK);
    // A configured object is dirty, and Save with fClearDirty TRUE clears that.
    EXPECT_EQ(save->IsDirty(), S_OK);
    ASSERT_EQ(save->Save(stream.Get(), TRUE), S_OK);
    EXPECT_EQ(save->IsDirty(), S_FALSE);
    ULARGE_INTEGER size{}, end{};
    ASSERT_EQ(save->GetSizeMax(&size), S_OK);
    LARGE_INTEGER zero{};
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_CUR, &end), S_OK);
    // GetSizeMax must equal the number of bytes Save wrote, which is read as the stream position
    // after the save.
    EXPECT_EQ(size.QuadPart, end.QuadPart);
    // Rewound so that Load reads from the first byte.
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(b.As(IID_IPersistStreamInit, &load), S_OK);
    ASSERT_EQ(load->Load(stream.Get()), S_OK);
    expect(b.Get(), 1234, 567, 1);
    // Not a stream of this control: refused.
    ComPtr<IStream> other;
    ASSERT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, other.Put()), S_OK);
    const char junk[16] = "not a control";
    other->Write(junk, sizeof junk, nullptr);
    other->Seek(zero, STREAM_SEEK_SET, nullptr);
    // Bytes that are not the control's saved form must make Load fail.
    EXPECT_FALSE(SUCCEEDED(load->Load(other.Get())));
  }
  {
    SCOPED_TRACE("storage");
    ComPtr<IKOVInstaller> a = Make(), b = Make();
    configure(a.Get(), 100, 200, 3);
    ComPtr<ILockBytes> bytes;
    ComPtr<IStorage> storage;
    ASSERT_EQ(::CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.Put()), S_OK);
    ASSERT_EQ(::StgCreateDocfileOnILockBytes(bytes.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                             storage.Put()),
              S_OK);
    ComPtr<IPersistStorage> save, load;
    ASSERT_EQ(a.As(IID_IPersistStorage, &save), S_OK);
    ASSERT_EQ(save->Save(storage.Get(), FALSE), S_OK);
    // SaveCompleted(nullptr) ends the save before another object loads the same storage.
    ASSERT_EQ(save->SaveCompleted(nullptr), S_OK);
    ASSERT_EQ(b.As(IID_IPersistStorage, &load), S_OK);
    ASSERT_EQ(load->Load(storage.Get()), S_OK);
    expect(b.Get(), 100, 200, 3);
  }
  {
    SCOPED_TRACE("property bag");
    ComPtr<IKOVInstaller> a = Make(), b = Make(), c = Make();
    configure(a.Get(), 2540, 1270, 1);
    axtest::ParamBag bag;
    ComPtr<IPersistPropertyBag> save, load, partial;
    ASSERT_EQ(a.As(IID_IPersistPropertyBag, &save), S_OK);
    ASSERT_EQ(save->Save(&bag, TRUE, TRUE), S_OK);
    // The bag records the variant type each property was written with, and wbType's value as the
    // text "1".
    EXPECT_EQ(bag.written[L"_cx"], VT_UI4);
    EXPECT_EQ(bag.written[L"_cy"], VT_UI4);
    EXPECT_EQ(bag.written[L"wbType"], VT_I4);
    EXPECT_EQ(bag.values[L"wbType"], L"1");
    ASSERT_EQ(b.As(IID_IPersistPropertyBag, &load), S_OK);
    ASSERT_EQ(load->Load(&bag, nullptr), S_OK);
    expect(b.Get(), 2540, 1270, 1);
    // A page's param elements: text, and only some of the properties.
    axtest::ParamBag params;
    // A page's param gives values as text: here only wbType, with no extent.
    params.values[L"wbType"] = L"1";
    ASSERT_EQ(c.As(IID_IPersistPropertyBag, &partial), S_OK);
    ASSERT_EQ(partial->Load(&params, nullptr), S_OK);
    // With no extent in the bag, the extent expected is 5080 by 5080.
    expect(c.Get(), 5080, 5080, 1);
  }
}

TEST_F(ControlObject, ConnectionPointsConnectSinksOfTheirInterface) {
  ComPtr<IKOVInstaller> control = Make();
  ComPtr<IConnectionPointContainer> points;
  ASSERT_EQ(control.As(IID_IConnectionPointContainer, &points), S_OK);
  ComPtr<IConnectionPoint> events, notify, none;
  ASSERT_EQ(points->FindConnectionPoint(DIID__IKOVEvents, events.Put()), S_OK);
  ASSERT_EQ(points->FindConnectionPoint(IID_IPropertyNotifySink, notify.Put()), S_OK);
  EXPECT_EQ(points->FindConnectionPoint(IID_IDispatch, none.Put()), CONNECT_E_NOCONNECTION);
  ComPtr<IEnumConnectionPoints> all;
  ASSERT_EQ(points->EnumConnectionPoints(all.Put()), S_OK);
  IConnectionPoint* got[3] = {};
  ULONG fetched = 0;
  // Asking for 3 when only 2 points exist gives S_FALSE and fetched 2.
  EXPECT_EQ(all->Next(3, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  // Enumerated points come with a reference that must be released.
  for (ULONG i = 0; i < fetched; ++i) got[i]->Release();

  // The sink is created holding one reference, which this test releases at the end.
  axtest::ScriptEventSink* sink = new axtest::ScriptEventSink(nullptr, DIID__IKOVEvents, {});
  axtest::ParamBag notASink;  // answers neither interface
  DWORD cookie = 0, second = 0;
  // Advise refuses an object that is not a sink with CONNECT_E_CANNOTCONNECT.
  EXPECT_EQ(events->Advise(&notASink, &cookie), CONNECT_E_CANNOTCONNECT);
  ASSERT_EQ(events->Advise(sink, &cookie), S_OK);
  // The same sink may be connected twice, and each connection gets its own cookie.
  ASSERT_EQ(events->Advise(sink, &second), S_OK);
  EXPECT_NE(cookie, second);
  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(events->EnumConnections(connections.Put()), S_OK);
  CONNECTDATA data[3] = {};
  EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  // The first connection enumerated is the one advised first.
  EXPECT_EQ(data[0].dwCookie, cookie);
  for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
  EXPECT_EQ(events->Unadvise(cookie), S_OK);
  // A cookie can be unadvised only once; a second try gives CONNECT_E_NOCONNECTION.
  EXPECT_EQ(events->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(events->Unadvise(second), S_OK);
  sink->Release();
}

TEST_F(ControlObject, TheModuleStaysWhileObjectsOrLocksExist) {
  auto canUnload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void*>(::GetProcAddress(module_, "DllCanUnloadNow")));
  ASSERT_NE(canUnload, nullptr);
  // The factory obtained in SetUp still holds the module here.
  EXPECT_EQ(canUnload(), S_FALSE);  // the factory
  ComPtr<IKOVInstaller> control = Make();
  // The lock is taken before the factory and the object are released, so the lock alone keeps the
  // module in use.
  ASSERT_EQ(factory_->LockServer(TRUE), S_OK);
  factory_.Reset();
  EXPECT_EQ(canUnload(), S_FALSE);
  control.Reset();
  EXPECT_EQ(canUnload(), S_FALSE);  // the lock
  // A new factory to unlock with.
  auto get = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(::GetProcAddress(module_, "DllGetClassObject")));
  ComPtr<IClassFactory> factory;
  // A fresh factory from DllGetClassObject is used to unlock, and it is released before the final
  // check.
  ASSERT_EQ(get(CLSID_KOVInstaller, IID_IClassFactory, factory.PutVoid()), S_OK);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Reset();
  EXPECT_EQ(canUnload(), S_OK);
  // A class id that is not the server's class gives CLASS_E_CLASSNOTAVAILABLE.
  EXPECT_EQ(get(IID_IDispatch, IID_IClassFactory, factory.PutVoid()), CLASS_E_CLASSNOTAVAILABLE);
}

// ---------------------------------------------------------------------------
// Registration by regsvr32
// ---------------------------------------------------------------------------

int RunRegsvr32(bool unregister) { return axtest::RunRegsvr32(kovtest::BuildPath(AUTOMATION_DLL), unregister); }

// Registers, checks every value, subkey set and type library key, then unregisters and checks that
// the class keys are gone while the CLSID root stays.
TEST(Registration, Regsvr32WritesAndRemovesExactlyTheTablesKeys) {
  const std::wstring clsid = Widen(kov::automation::kClsid), libid = Widen(kov::automation::kLibid);
  const std::wstring classKey = L"CLSID\\" + clsid;
  // Module paths are compared in lower case, since the stored path may differ from the built one
  // in case.
  const std::wstring module = Lower(DllPath());

  ASSERT_EQ(RunRegsvr32(false), 0);
  axtest::ExpectClassesValues({
      {L"Automation.KOVInstaller.1", nullptr, L"KOVInstaller Class"},
      {L"Automation.KOVInstaller.1\\CLSID", nullptr, clsid},
      {L"Automation.KOVInstaller", nullptr, L"KOVInstaller Class"},
      {L"Automation.KOVInstaller\\CLSID", nullptr, clsid},
      {L"Automation.KOVInstaller\\CurVer", nullptr, L"Automation.KOVInstaller.1"},
      {classKey, nullptr, L"KOVInstaller Class"},
      {classKey + L"\\ProgID", nullptr, L"Automation.KOVInstaller.1"},
      {classKey + L"\\VersionIndependentProgID", nullptr, L"Automation.KOVInstaller"},
      {classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {classKey + L"\\MiscStatus", nullptr, L"0"},
      {classKey + L"\\MiscStatus\\1", nullptr, L"131473"},
      {classKey + L"\\TypeLib", nullptr, libid},
      {classKey + L"\\Version", nullptr, L"1.0"},
  });
  std::wstring value;
  ASSERT_TRUE(ReadClassesValue(classKey + L"\\InprocServer32", nullptr, &value));
  EXPECT_EQ(Lower(value), module);
  ASSERT_TRUE(ReadClassesValue(classKey + L"\\ToolboxBitmap32", nullptr, &value));
  // The toolbox bitmap value is the module path followed by ", 101".
  EXPECT_EQ(Lower(value), module + L", 101");
  // The sets must match exactly, so any extra subkey written would fail.
  EXPECT_EQ(ClassesSubkeys(classKey), (std::set<std::wstring>{L"Control", L"InprocServer32", L"MiscStatus", L"ProgID",
                                                        L"Programmable", L"ToolboxBitmap32", L"TypeLib", L"Version",
                                                        L"VersionIndependentProgID"}));
  EXPECT_EQ(ClassesSubkeys(L"Automation.KOVInstaller"), (std::set<std::wstring>{L"CLSID", L"CurVer"}));
  EXPECT_EQ(ClassesSubkeys(L"Automation.KOVInstaller.1"), (std::set<std::wstring>{L"CLSID"}));
  // The type library and its interfaces.
  EXPECT_TRUE(ClassesKeyExists(L"TypeLib\\" + libid + L"\\1.0"));
  EXPECT_TRUE(ClassesKeyExists(L"Interface\\" + Widen(kov::automation::kIidIKOVInstaller)));
  EXPECT_TRUE(ClassesKeyExists(L"Interface\\" + Widen(kov::automation::kIidIKOVEvents)));

  ASSERT_EQ(RunRegsvr32(true), 0);
  EXPECT_FALSE(ClassesKeyExists(L"Automation.KOVInstaller.1"));
  EXPECT_FALSE(ClassesKeyExists(L"Automation.KOVInstaller"));
  EXPECT_FALSE(ClassesKeyExists(classKey));
  // Unregistering leaves the shared CLSID root in place.
  EXPECT_TRUE(ClassesKeyExists(L"CLSID"));
  EXPECT_FALSE(ClassesKeyExists(L"TypeLib\\" + libid));
  EXPECT_FALSE(ClassesKeyExists(L"Interface\\" + Widen(kov::automation::kIidIKOVInstaller)));
}

// ---------------------------------------------------------------------------
// Pages: the control registered, created by ProgID
// ---------------------------------------------------------------------------

class Page : public OleTest {
 protected:
  // Registration happens once for the suite and is removed after it. Each test then creates the
  // control by its ProgID.
  static void SetUpTestSuite() { ASSERT_EQ(RunRegsvr32(false), 0); }
  static void TearDownTestSuite() { RunRegsvr32(true); }

  void SetUp() override {
    OleTest::SetUp();
    KOV_REQUIRE_SERVERS_IN(servers_);
    folders_.SetupFolders();
    kept_ = std::make_unique<updtest::KeptMachineState>(folders_);
    // Each test publishes under a folder named after the test itself, so tests never share server
    // files.
    folder_ = std::string("activex/") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
  }
  void TearDown() override {
    kept_.reset();
    OleTest::TearDown();
  }

  // Publishes the files and the manifest; returns the update path (through
  // nginx's rate-limited /slow/ location: the progress dialog shows a while).
  std::string Publish(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
    std::vector<updtest::ManifestFile> entries;
    for (const auto& [name, content] : files) {
      servers_->PutFile(folder_ + name, content);
      // Sizes are rounded up to whole KiB: 300000 bytes give (300000 + 1023) / 1024 = 293.
      entries.push_back({name, name, 0, 1001, static_cast<int>((content.size() + 1023) / 1024)});
    }
    servers_->PutFile(folder_ + "kovupdate.xml", updtest::Bytes(updtest::ManifestXml(entries)));
    return servers_->NginxUrl("/slow/" + folder_);
  }
  std::vector<uint8_t> Installed(const std::string& name) const {
    return kovtest::ReadNativeFile(platform::NativePath(folders_.m_systemFolder + name));
  }

  ComPtr<IUnknown> CreateByProgId() {
    CLSID clsid{};
    // The ProgID must resolve to the control's class, which is then made in process.
    EXPECT_EQ(::CLSIDFromProgID(L"Automation.KOVInstaller", &clsid), S_OK);
    EXPECT_TRUE(::IsEqualCLSID(clsid, CLSID_KOVInstaller));
    ComPtr<IUnknown> control;
    EXPECT_EQ(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, control.PutVoid()), S_OK);
    return control;
  }

  const kovtest::Servers* servers_ = nullptr;
  CKOVUpdateManifest folders_;
  std::unique_ptr<updtest::KeptMachineState> kept_;
  std::string folder_;
};

// The page's script. The update path is the page's own.
std::wstring PageScript(const std::string& updatePath, bool withFunctions) {
  // The script starts with the update path and the counters and event log that the test reads back
  // by evaluation.
  std::wstring code = L"var updatePath = \"" + Widen(updatePath) + L"\";\n"
                      L"var checks = 0, readyCount = 0, readyValue = -1, events = \"\";\n";
  // In a framed run, the top page gets only the variables, and the functions live in the frame's
  // script.
  if (withFunctions) {
    // CheckPlayerVersion sets engine version 2 and the update path. KOV_DoScriptFunc logs each
    // argument as type:value, joined by commas and ended with a semicolon, then calls the function
    // its last argument names.
    code +=
        L"function CheckPlayerVersion() { checks++; KOV.SetEngineVersion(2); KOV.SetUpdatePath(updatePath); }\n"
        L"function OnKOVReady(value) { readyCount++; readyValue = value; }\n"
        // The handler of the control's DoScriptFunc event: the function's
        // name is the last argument the script sees.
        L"function KOV_DoScriptFunc() {\n"
        L"  var name = arguments[arguments.length - 1];\n"
        L"  var seen = [];\n"
        L"  for (var i = 0; i < arguments.length; i++) seen.push(typeof arguments[i] + ':' + arguments[i]);\n"
        L"  events += seen.join(',') + ';';\n"
        L"  if (name == 'CheckPlayerVersion') CheckPlayerVersion();\n"
        L"  else if (name == 'OnKOVReady') OnKOVReady(arguments[0]);\n"
        L"  return 0;\n"
        L"}\n";
  }
  return code;
}

// The caption of the progress dialog, searched for among the test thread's dialogs.
const wchar_t kDialogCaption[] = L"KOV三维网页引擎正在更新";

// What the test saw of the progress dialog while files were downloaded.
struct DialogWatch {
  HWND centre = nullptr;
  bool seen = false;
  bool checked = false;
  std::vector<int> positions;
  std::string screenshot;

  // Called on each pump. It records every new bar position and, the first time it sees the dialog
  // visible, checks its texts, controls, style and placement once.
  void Look() {
    std::vector<HWND> dialogs = axtest::FindThreadDialogs(kDialogCaption);
    if (dialogs.empty()) return;
    HWND dialog = dialogs.front();
    if (!::IsWindowVisible(dialog)) return;
    seen = true;
    HWND bar = ::GetDlgItem(dialog, 201);
    const int pos = static_cast<int>(::SendMessageW(bar, PBM_GETPOS, 0, 0));
    // Positions are recorded only when they change, so 0, 0, 35, 35, 100 becomes 0, 35, 100.
    if (positions.empty() || positions.back() != pos) {
      positions.push_back(pos);
      // A screenshot is saved at each new position below 100, so the file holds the last view from
      // mid-download.
      if (!screenshot.empty() && pos < 100) axtest::SaveWindowPng(dialog, screenshot);
    }
    if (checked) return;
    checked = true;
    EXPECT_EQ(axtest::WindowText(::GetDlgItem(dialog, 202)), L"KOV三维网页引擎正在更新，请稍候...");
    EXPECT_EQ(axtest::WindowText(::GetDlgItem(dialog, 203)),
              L"    您打开了一个三维网页，系统正在自动升级KOV三维网页引擎，KOV经过微软认证，被认为是安全的。");
    EXPECT_EQ(axtest::WindowText(::GetDlgItem(dialog, 208)), L"");
    bool label = false;
    // Looks for an unnumbered static label: its id has 0xFFFF in the low 16 bits, and its text is
    // checked.
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
      label |= axtest::WindowText(child) == L"正在下载" && (::GetDlgCtrlID(child) & 0xFFFF) == 0xFFFF;
    EXPECT_TRUE(label);
    PBRANGE range{};
    ::SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 100);
    HWND icon = ::GetDlgItem(dialog, 207);
    EXPECT_TRUE((::GetWindowLongW(icon, GWL_STYLE) & SS_TYPEMASK) == SS_ICON);
    EXPECT_NE(::SendMessageW(icon, STM_GETICON, 0, 0), 0);
    const DWORD style = static_cast<DWORD>(::GetWindowLongW(dialog, GWL_STYLE));
    // The dialog must be a popup with a caption and without a system menu.
    EXPECT_TRUE((style & WS_POPUP) && (style & WS_CAPTION) == WS_CAPTION);
    EXPECT_FALSE(style & WS_SYSMENU);
    // Centred on the control's top-level window (the container's).
    RECT d, c;
    ::GetWindowRect(dialog, &d);
    ::GetWindowRect(centre, &c);
    // The centres must agree within one pixel, since halving each rectangle can round differently.
    EXPECT_NEAR((d.left + d.right) / 2, (c.left + c.right) / 2, 1);
    EXPECT_NEAR((d.top + d.bottom) / 2, (c.top + c.bottom) / 2, 1);
  }
};

struct PageRun {
  long wbType = 0;
  bool framed = false;   // the functions live in the document's frame
  bool quick = false;    // IQuickActivate, as a browser does
  bool watchDialog = false;
};

TEST_F(Page, ScriptHostCreatesTheControlByProgId) {
  kovtest::TempDir dir;
  const std::string script = dir.Native("control.js");
  kovtest::WriteNativeFile(script, updtest::Bytes(
      "var o = new ActiveXObject(\"Automation.KOVInstaller\");\n"
      "WScript.Echo('wbType=' + o.wbType);\n"
      "o.wbType = 1;\n"
      "WScript.Echo('wbType=' + o.wbType);\n"
      "o.DllPath = 'C:\\\\somewhere\\\\x.dll';\n"
      "WScript.Echo('DllPath=[' + o.DllPath + ']');\n"
      "o.SetEngineVersion(3);\n"
      "o.SetUpdatePath('http://127.0.0.1/kovupdate/');\n"
      "o.SetUpdatePath('');\n"
      "WScript.Echo('done');\n"));
  const kovtest::ProcessResult result =
      kovtest::RunProgram(SystemProgram("cscript.exe"), {"//nologo", kovtest::BuildPath(script)});
  EXPECT_EQ(result.status, 0) << result.err;
  std::string out = result.out;
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  EXPECT_EQ(out, "wbType=0\nwbType=1\nDllPath=[]\ndone\n") << result.err;
}

class PageUpdate : public Page {
 protected:
  // One page: the control embedded, its update run to the end.
  void Run(const PageRun& run, const std::string& updatePath) {
    // Creates the control, starts one or two script pages, embeds the control with a wbType param
    // and pumps messages until the page reports ready.
    ComPtr<IUnknown> control = CreateByProgId();
    ASSERT_TRUE(control);
    // Both pages are tied to the same control; the frame page is started only in a framed run.
    axtest::ScriptPage top(control.Get()), frame(control.Get());
    ASSERT_TRUE(top.Start(PageScript(updatePath, !run.framed))) << kov::com::Narrow(top.Errors());
    IDispatch* frames[1] = {nullptr};
    if (run.framed) {
      ASSERT_TRUE(frame.Start(PageScript(updatePath, true))) << kov::com::Narrow(frame.Errors());
      frames[0] = frame.Script();
    }
    page_ = run.framed ? &frame : &top;
    axtest::Container container;
    // The test browser gets the top script and zero or one frame scripts, and the container hands
    // it to the control.
    ComPtr<IServiceProvider> browser =
        ComPtr<IServiceProvider>::Adopt(TestBrowserCreate(top.Script(), frames, run.framed ? 1 : 0));
    container.SetBrowser(browser.Get());
    axtest::ParamBag params;
    // wbType is given as text, as a page's param element would give it.
    params.values[L"wbType"] = std::to_wstring(run.wbType);
    ComPtr<axtest::ScriptEventSink> sink;
    // Only a nonzero wbType connects a sink, mapping event 1 to KOV_DoScriptFunc; with 0, the
    // control calls the page's functions directly.
    if (run.wbType != 0)
      sink = ComPtr<axtest::ScriptEventSink>::Adopt(
          new axtest::ScriptEventSink(top.Script(), DIID__IKOVEvents, {{1, L"KOV_DoScriptFunc"}}));

    watch_ = DialogWatch{};
    watch_.centre = container.Window();
    if (run.watchDialog) {
      std::filesystem::create_directories(kovtest::BuildPath(KOV_SCREENSHOT_DIR));
      watch_.screenshot = kovtest::BuildPath(KOV_SCREENSHOT_DIR) + "\\automation-dialog-203.png";
    }
    ASSERT_EQ(container.Embed(control.Get(), &params, sink.Get(), run.quick), S_OK);
    EXPECT_EQ(container.activations, 1);
    // Waits until OnKOVReady has run at least once, watching the dialog on each pass when asked
    // to.
    ASSERT_TRUE(updtest::PumpUntil([&] {
      if (run.watchDialog) watch_.Look();
      return page_->EvalNumber(L"readyCount") > 0;
    })) << kov::com::Narrow(page_->Errors());
    // Once only.
    updtest::PumpUntil([] { return false; }, 300);
    checks_ = page_->EvalNumber(L"checks");
    readyCount_ = page_->EvalNumber(L"readyCount");
    readyValue_ = page_->EvalNumber(L"readyValue");
    events_ = page_->Eval(L"events");
    errors_ = top.Errors() + frame.Errors();
    // A run without a sink counts zero calls.
    sinkCalls_ = sink ? sink->calls : 0;
    container.Unembed();
    EXPECT_EQ(container.deactivations, 1);
    // The dialog went with the update.
    EXPECT_TRUE(axtest::FindThreadDialogs(kDialogCaption).empty());
    page_ = nullptr;
  }

  axtest::ScriptPage* page_ = nullptr;
  DialogWatch watch_;
  long checks_ = 0, readyCount_ = 0, readyValue_ = 0;
  int sinkCalls_ = 0;
  std::wstring events_, errors_;
};

TEST_F(PageUpdate, ThePageCallsAndIsCalledDirectlyAndTheDialogShowsTheProgress) {
  const std::vector<uint8_t> one = kovtest::PatternBytes(300000, 21), two = kovtest::PatternBytes(260000, 22);
  const std::string path = Publish({{"activex-one.bin", one}, {"activex-two.bin", two}});
  // wbType 0, no frame, no quick activation, dialog watched: the page is called directly, so no
  // events are logged.
  Run({0, false, false, true}, path);
  EXPECT_EQ(errors_, L"");
  EXPECT_EQ(checks_, 1);
  EXPECT_EQ(readyCount_, 1);
  EXPECT_EQ(readyValue_, 1);
  EXPECT_EQ(events_, L"");
  EXPECT_EQ(Installed("activex-one.bin"), one);
  EXPECT_EQ(Installed("activex-two.bin"), two);
  // The dialog was there while the files came, its bar moving up.
  EXPECT_TRUE(watch_.seen);
  EXPECT_TRUE(watch_.checked);
  ASSERT_FALSE(watch_.positions.empty());
  // The bar's recorded positions must never go down.
  for (size_t i = 1; i < watch_.positions.size(); ++i) EXPECT_GE(watch_.positions[i], watch_.positions[i - 1]);
  EXPECT_TRUE(std::filesystem::exists(watch_.screenshot));
}

TEST_F(PageUpdate, FunctionsInAFrameAreFoundThere) {
  const std::vector<uint8_t> small = kovtest::PatternBytes(3000, 23);
  const std::string path = Publish({{"activex-frame.bin", small}});
  // A framed run with quick activation: the functions must be found in the frame's script.
  Run({0, true, true, false}, path);
  EXPECT_EQ(errors_, L"");
  EXPECT_EQ(checks_, 1);
  EXPECT_EQ(readyCount_, 1);
  EXPECT_EQ(readyValue_, 1);
  EXPECT_EQ(Installed("activex-frame.bin"), small);
}

TEST_F(PageUpdate, AnEventPageGetsDoScriptFuncInTheAutomationOrder) {
  const std::vector<uint8_t> small = kovtest::PatternBytes(5000, 24);
  const std::string path = Publish({{"activex-event.bin", small}});
  // The same page runs twice, once through IQuickActivate and once through the site and then the
  // connection point.
  for (bool quick : {true, false}) {
    SCOPED_TRACE(quick ? "quick activation" : "site, then connection point");
    Run({1, false, quick, false}, path);
    EXPECT_EQ(errors_, L"");
    EXPECT_EQ(sinkCalls_, 2);
    EXPECT_EQ(checks_, 1);
    EXPECT_EQ(readyCount_, 1);
    EXPECT_EQ(readyValue_, 1);
    // The first event carries only the name. The second carries the number 1 and then the name,
    // which OnKOVReady receives as arguments[0].
    EXPECT_EQ(events_, L"string:CheckPlayerVersion;number:1,string:OnKOVReady;");
  }
  EXPECT_EQ(Installed("activex-event.bin"), small);
}

}  // namespace
