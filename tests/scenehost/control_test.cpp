// The scene host control as a browser uses it: the COM object and its OLE
// interfaces, registration by regsvr32, and pages in a test container whose
// script is real JScript. The pages drive the control from an out-of-date
// test engine (installed in the Wine prefix's program files) through the
// signed test updater, served by nginx, to the running test engine, whose
// call log shows what reached it; input comes through the thread's real
// input queue, and the engine's callbacks reach the page as events.
#include <gtest/gtest.h>

#include "kov/com/com.h"  // the Windows headers first

#include <shlobj.h>

#undef GetSystemDirectory  // the seam's name

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "EngineVersion.h"
#include "SceneHostIds.h"
#include "com_checks.h"
#include "host.h"
#include "pe_fixture.h"
#include "platform/paths.h"
#include "process.h"
#include "scenehost.h"
#include "test_support.h"
#include "trust_fixture.h"

namespace {

using axtest::ComPtr;
using kov::com::Bstr;
using kov::com::Narrow;
using kov::com::Variant;
using kov::com::Widen;
using Lines = std::vector<std::string>;
using axtest::CallByName;
using axtest::ClassesKeyExists;
using axtest::ClassesSubkeys;
using axtest::Lower;
using axtest::Number;
using axtest::OleTest;
using axtest::ReadClassesValue;

// Settings key where SetMachineTrustedSigners records the accepted signer name. The "another
// signer" case below shows that an updater from any other signer is not run.
constexpr char kSettingsKey[] = "Software\\KOV\\scenehost";
// Compared character for character with the failure box's text. This one follows a failed
// download, and kUpdateFailure follows an updater that was fetched but not accepted or not
// successful.
constexpr wchar_t kDownloadFailure[] = L"Update TORVI3D faile, please check the internet connection";
constexpr wchar_t kUpdateFailure[] =
    L"Update TORVI3D faile. error to output update files or update process was terminated by the system.";
// The text of the box that a second control in the same process shows. It is compared exactly with
// what CloseMessageBox reads.
constexpr wchar_t kBlockedText[] = L"您已经开启了一个Torvi3D浏览标签页，请新打开一个浏览器进行浏览. ";

// The built control library's path. It is used to load its class factory directly and to compare
// with the server path that registration writes.
std::wstring DllPath() { return Widen(kovtest::BuildPath(SCENEHOST_DLL)); }

// This thread's messages, as a browser's loop handles them, until the
// condition holds or the time runs out.
bool Pump(const std::function<bool()>& condition, int timeoutMs = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    MSG message;
    // Drains every queued message before each check, so anything the control posts to this thread,
    // such as timers and events, is handled here.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    // The condition is checked after each drain, including the last one before the deadline.
    // Between rounds the wait wakes on any input or after 20 ms.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

// Pumps for a fixed time: the condition never holds, so Pump returns only at the deadline.
void PumpFor(int ms) { Pump([] { return false; }, ms); }

// Returns an empty string if the folder lookup fails, since path starts zeroed.
std::wstring SpecialFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  ::SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE);
  return path;
}

// The engine's install folder under the prefix's program files, which the engine is later told as
// its engine folder.
std::wstring EngineFolder() { return SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\PALVENORNew\\TORVI3D"; }
std::wstring EnginePath() { return EngineFolder() + L"\\Torvi3DEngine.dll"; }
std::wstring LocalLow() {
  std::wstring local = SpecialFolder(CSIDL_LOCAL_APPDATA);
  // LocalLow is the sibling of the local application data folder: the last path part is cut off
  // and LocalLow appended, so ...\\AppData\\Local becomes ...\\AppData\\LocalLow.
  return local.substr(0, local.rfind(L'\\')) + L"\\LocalLow";
}
// Where the downloaded updater is saved. SetUp deletes it, and each test expects it to be gone
// again after a run.
std::wstring UpdaterTarget() { return LocalLow() + L"\\Palvenor\\torvi3dUpdater.exe"; }

std::vector<std::string> ReadLines(const std::wstring& path) {
  std::vector<std::string> lines;
  // A missing file gives no lines, so a log that was never written compares equal to an empty
  // list.
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return lines;
  const std::string text = kovtest::ReadNativeText(Narrow(path));
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// The call log the test engine writes in its folder, one line per call that reached it.
Lines EngineLog() { return ReadLines(EngineFolder() + L"\\Torvi3DEngine.log"); }
Lines UpdaterLog() { return ReadLines(EngineFolder() + L"\\updater.log"); }

bool Has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines that begin with one of the prefixes, in order.
Lines Only(const Lines& lines, std::initializer_list<const char*> prefixes) {
  Lines out;
  for (const std::string& line : lines)
    for (const char* prefix : prefixes)
      if (line.rfind(prefix, 0) == 0) {
        out.push_back(line);
        // break keeps a line that matches two prefixes from being added twice.
        break;
      }
  return out;
}

// The engine folder of the prefix's program files with one test engine
// library in it, emptied again at the end. The process's current folder
// (which the control moves into that folder) is put back.
class InstalledEngine {
 public:
  // The current folder is saved first, so the destructor can put it back after the control has
  // moved it.
  explicit InstalledEngine(const char* built) {
    wchar_t current[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, current);
    current_ = current;
    std::filesystem::create_directories(std::filesystem::path(EngineFolder()));
    // Removes the library and both logs left by an earlier test, so every log starts empty.
    Clear();
    kovtest::WriteNativeFile(Narrow(EnginePath()), kovtest::ReadNativeFile(kovtest::BuildPath(built)));
  }
  ~InstalledEngine() {
    ::SetCurrentDirectoryW(current_.c_str());
    // The files go first, because RemoveDirectoryW removes only an empty folder.
    Clear();
    ::RemoveDirectoryW(EngineFolder().c_str());
  }
  // Static, so a test can empty the folder between two pages without ending the object.
  static void Clear() {
    for (const wchar_t* name : {L"\\Torvi3DEngine.dll", L"\\Torvi3DEngine.log", L"\\updater.log"})
      ::DeleteFileW((EngineFolder() + name).c_str());
  }

 private:
  std::wstring current_;
};

// A message box of this process with the caption, shown now.
struct BoxSearch {
  std::wstring caption;
  HWND found = nullptr;
};

// EnumWindows callback. A match needs this process, the dialog window class, a visible window and
// an exact caption, and returning FALSE stops the enumeration at the first match.
BOOL CALLBACK MatchMessageBox(HWND window, LPARAM p) {
  auto* s = reinterpret_cast<BoxSearch*>(p);
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  wchar_t cls[64] = {};
  ::GetClassNameW(window, cls, 64);
  if (process == ::GetCurrentProcessId() && std::wcscmp(cls, L"#32770") == 0 && ::IsWindowVisible(window) &&
      axtest::WindowText(window) == s->caption) {
    s->found = window;
    return FALSE;
  }
  return TRUE;
}

// Returns null while no such box is shown, so callers poll it inside Pump.
HWND FindMessageBox(const std::wstring& caption) {
  BoxSearch search{caption};
  ::EnumWindows(&MatchMessageBox, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The box's text; the box is closed with its OK button.
std::wstring CloseMessageBox(HWND box) {
  // Reads the box's text item. The OK click is posted, not sent, so the box closes when its own
  // loop next runs.
  const std::wstring text = axtest::WindowText(::GetDlgItem(box, 0xFFFF));
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return text;
}

// The texts the control draws, recorded through its view into an enhanced
// metafile (the draw step's text goes out as ExtTextOutW records).
int CALLBACK CollectText(HDC, HANDLETABLE*, const ENHMETARECORD* record, int, LPARAM p) {
  // Only ExtTextOutW records carry text here. Their characters start offString bytes from the
  // start of the record and run nChars long, with no terminator.
  if (record->iType == EMR_EXTTEXTOUTW) {
    const auto* text = reinterpret_cast<const EMREXTTEXTOUTW*>(record);
    const auto* chars =
        reinterpret_cast<const wchar_t*>(reinterpret_cast<const char*>(record) + text->emrtext.offString);
    reinterpret_cast<std::vector<std::wstring>*>(p)->emplace_back(chars, text->emrtext.nChars);
  }
  // Returning 1 keeps the enumeration going through every record.
  return 1;
}

std::vector<std::wstring> DrawnTexts(IUnknown* control, const RECT& bounds) {
  std::vector<std::wstring> texts;
  ComPtr<IViewObject> view;
  // A control that does not answer IViewObject gives no texts.
  if (FAILED(control->QueryInterface(IID_IViewObject, view.PutVoid()))) return texts;
  HDC metafile = ::CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
  // The bounds start at 0,0 and take the rectangle's width and height, so the container's {20, 20,
  // 620, 420} gives 600 x 400.
  const RECTL b{0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top};
  // lindex -1 asks for the whole content. The metafile's device context is the target, so nothing
  // is drawn on screen.
  view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, metafile, &b, nullptr, nullptr, 0);
  HENHMETAFILE recorded = ::CloseEnhMetaFile(metafile);
  ::EnumEnhMetaFile(nullptr, recorded, &CollectText, &texts, nullptr);
  ::DeleteEnhMetaFile(recorded);
  return texts;
}

std::string ScreenshotPath(const char* name) {
  std::filesystem::create_directories(kovtest::BuildPath(KOV_SCREENSHOT_DIR));
  // Creates the screenshot folder under the build tree on each call and returns the file's path
  // inside it.
  return kovtest::BuildPath(KOV_SCREENSHOT_DIR) + "\\" + name;
}

// ---------------------------------------------------------------------------
// The object, made by the DLL's class factory (no registration needed)
// ---------------------------------------------------------------------------

class ControlObject : public OleTest {
 protected:
  void SetUp() override {
    OleTest::SetUp();
    // The factory comes straight from the built library, so these tests need no registration.
    factory_ = axtest::ServerClassFactory(DllPath(), CLSID_upDateCtrol);
    ASSERT_TRUE(factory_);
  }
  void TearDown() override {
    factory_.Reset();
    OleTest::TearDown();
  }
  ComPtr<IupDateCtrol> Make() {
    ComPtr<IupDateCtrol> control;
    EXPECT_EQ(factory_->CreateInstance(nullptr, IID_IupDateCtrol, control.PutVoid()), S_OK);
    return control;
  }
  ComPtr<IClassFactory> factory_;
};

TEST_F(ControlObject, AnswersTheControlInterfacesAndIsAggregatable) {
  ComPtr<IupDateCtrol> control = Make();
  ASSERT_TRUE(control);
  axtest::ExpectOneIdentity(
      control.Get(),
      {&IID_IupDateCtrol, &IID_IDispatch, &IID_IViewObjectEx, &IID_IViewObject2, &IID_IViewObject,
       &IID_IOleInPlaceObjectWindowless, &IID_IOleInPlaceObject, &IID_IOleWindow, &IID_IOleInPlaceActiveObject,
       &IID_IOleControl, &IID_IOleObject, &IID_IPersistStreamInit, &IID_IPersist, &IID_ISupportErrorInfo,
       &IID_ISpecifyPropertyPages, &IID_IQuickActivate, &IID_IPersistStorage, &IID_IDataObject,
       &IID_IProvideClassInfo, &IID_IProvideClassInfo2, &IID_IObjectSafety, &IID_IConnectionPointContainer},
      {&IID_IPersistPropertyBag, &IID_IPersistFile, &IID_IClassFactory});
  // Error information for the dual interface only.
  ComPtr<ISupportErrorInfo> errors;
  ASSERT_EQ(control.As(IID_ISupportErrorInfo, &errors), S_OK);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IupDateCtrol), S_OK);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IOleObject), S_FALSE);

  axtest::ExpectAggregatable(factory_.Get(), IID_IupDateCtrol);
}

TEST_F(ControlObject, ObjectSafetyAcceptsOptionsWithinThreeForItsInterfaces) {
  ComPtr<IupDateCtrol> control = Make();
  ComPtr<IObjectSafety> safety;
  ASSERT_EQ(control.As(IID_IObjectSafety, &safety), S_OK);
  axtest::ExpectSafetyCases(safety.Get(), {
                                              {&IID_IDispatch, 3, 3, S_OK, 3},
                                              {&IID_IupDateCtrol, 1, 0, S_OK, 2},
                                              {&IID_IDispatch, 4, 4, E_FAIL, 2},
                                              {&IID_IPersistPropertyBag, 1, 1, E_NOINTERFACE, 2},
                                          });
}

TEST_F(ControlObject, TheTypeLibraryDescribesTheMembersAndEvents) {
  ComPtr<IupDateCtrol> control = Make();
  IDispatch* dispatch = control.Get();
  struct Member {
    const wchar_t* name;
    DISPID id;
  } members[] = {{L"prepareScene", 2},        {L"setServerSourceFolder", 3}, {L"startDownload", 4},
                 {L"setServerBaseFolder", 5}, {L"setCameraMoveSpeed", 9},    {L"setCameraPosition", 10},
                 {L"setCameraOrientation", 11}, {L"enableCollision", 16},    {L"setFarClipDistance", 17},
                 {L"setNearClipDistance", 18}, {L"disableBlockLoading", 19}, {L"switchOverlayVis", 20},
                 {L"fireLuaEvent", 21},       {L"stringVersion", 22},        {L"setOffLineMode", 23},
                 {L"hideSystemMouse", 24},    {L"version1", 25},             {L"version2", 26},
                 {L"version3", 27},           {L"version4", 28},             {L"startEngine", 29}};
  for (const Member& m : members) {
    SCOPED_TRACE(Narrow(m.name));
    LPOLESTR names[1] = {const_cast<LPOLESTR>(m.name)};
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, m.id);
  }
  ComPtr<IProvideClassInfo2> info;
  ASSERT_EQ(control.As(IID_IProvideClassInfo2, &info), S_OK);
  GUID source{};
  // The default source interface must be the events dispinterface that the page's sinks connect
  // to.
  ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_TRUE(::IsEqualGUID(source, DIID__IupDateCtrolEvents));
  ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(info->GetClassInfo(coclass.Put()), S_OK);
  Bstr name, doc;
  ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, name.Put(), doc.Put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(name.Str(), L"upDateCtrol");
  EXPECT_EQ(doc.Str(), L"upDateCtrol Class");
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
  // Both flags must be set: the class can be created, and it is a control.
  EXPECT_EQ(attr->wTypeFlags & (TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL), TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL);
  coclass->ReleaseTypeAttr(attr);
  ComPtr<ITypeLib> library;
  UINT index = 0;
  ASSERT_EQ(coclass->GetContainingTypeLib(library.Put(), &index), S_OK);
  // Index -1 asks for the library's own documentation.
  ASSERT_EQ(library->GetDocumentation(-1, name.Put(), doc.Put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(name.Str(), L"scenehostLib");
  EXPECT_EQ(doc.Str(), L"scenehost 1.0 Type Library");

  // The dual interface: its dispatch side and its interface side.
  ComPtr<ITypeInfo> dual, vtable;
  ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IupDateCtrol, dual.Put()), S_OK);
  ASSERT_EQ(dual->GetTypeAttr(&attr), S_OK);
  const WORD dualFlags = TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE;
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  EXPECT_EQ(attr->wTypeFlags & dualFlags, dualFlags);
  dual->ReleaseTypeAttr(attr);
  HREFTYPE other = 0;
  // -1: the interface (vtable) half of the dual interface.
  ASSERT_EQ(dual->GetRefTypeOfImplType(static_cast<UINT>(-1), &other), S_OK);
  ASSERT_EQ(dual->GetRefTypeInfo(other, vtable.Put()), S_OK);
  ASSERT_EQ(vtable->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
  EXPECT_EQ(attr->wTypeFlags & (dualFlags | TYPEFLAG_FOLEAUTOMATION), dualFlags | TYPEFLAG_FOLEAUTOMATION);
  // 21 functions, one for each entry of the member table above.
  EXPECT_EQ(attr->cFuncs, 21);
  vtable->ReleaseTypeAttr(attr);
  // Help strings are stored in code page 936 and read back in the reader's
  // ANSI code page: the stored bytes are what is compared.
  auto stored = [](const std::wstring& read) { return Widen(Narrow(read, CP_ACP), 936); };
  ASSERT_EQ(dual->GetDocumentation(MEMBERID_NIL, nullptr, doc.Put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(doc.Str(), L"IupDateCtrol Interface");
  // Ids 9 and 22 have help strings with non-ASCII text, so they are compared as stored bytes; id
  // 2's is plain ASCII and is compared directly.
  ASSERT_EQ(dual->GetDocumentation(9, nullptr, doc.Put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(stored(doc.Str()), L"方法setCameraMoveSpeed");
  ASSERT_EQ(dual->GetDocumentation(22, nullptr, doc.Put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(stored(doc.Str()), L"属性 stringVersion");
  ASSERT_EQ(dual->GetDocumentation(2, nullptr, doc.Put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(doc.Str(), L"method prepareScene");

  ComPtr<ITypeInfo> events;
  ASSERT_EQ(library->GetTypeInfoOfGuid(DIID__IupDateCtrolEvents, events.Put()), S_OK);
  ASSERT_EQ(events->GetDocumentation(MEMBERID_NIL, nullptr, doc.Put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(stored(doc.Str()), L"IupDateCtrol事件接口");
  ASSERT_EQ(events->GetDocumentation(3, nullptr, doc.Put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(stored(doc.Str()), L"方法OnExternClose");
  struct Event {
    DISPID id;
    const wchar_t* name;
    const wchar_t* parameter;
    VARTYPE result;
  } expected[] = {{1, L"getCharacterName", L"id", VT_BSTR},
                  {2, L"refreshMessage", L"messageTime", VT_BSTR},
                  {3, L"OnExternClose", L"URL", VT_HRESULT}};
  for (const Event& e : expected) {
    BSTR names[2] = {};
    UINT count = 0;
    // Room for two names: the event's own name, then its single parameter's name. count must be
    // exactly 2.
    ASSERT_EQ(events->GetNames(e.id, names, 2, &count), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(names[0], e.name);
    EXPECT_STREQ(names[1], e.parameter);
    // The returned names belong to the caller and are freed here.
    for (BSTR b : names) ::SysFreeString(b);
  }
}

TEST_F(ControlObject, MembersAnswerWithoutAnEngine) {
  ComPtr<IupDateCtrol> control = Make();
  // Page texts: 260 characters are taken, 261 refused; a scene name names
  // one folder.
  const std::wstring limit(260, L'n'), over(261, L'n');
  // Each row's call runs while the array is built, in row order, so later rows see the state
  // earlier ones left. The last prepareScene to succeed before the start rows passed null, which
  // is why the scene is empty then.
  struct Case {
    const char* what;
    HRESULT result;
    HRESULT expected;
  } cases[] = {
      {"scene 260", control->prepareScene(Bstr(limit).Get()), S_OK},
      {"scene 261", control->prepareScene(Bstr(over).Get()), S_FALSE},
      {"scene ..", control->prepareScene(Bstr(L"..").Get()), S_FALSE},
      {"scene a/b", control->prepareScene(Bstr(L"a/b").Get()), S_FALSE},
      {"scene c:", control->prepareScene(Bstr(L"c:").Get()), S_FALSE},
      {"scene null", control->prepareScene(nullptr), S_OK},
      {"source 261", control->setServerSourceFolder(Bstr(over).Get()), S_FALSE},
      {"base 261", control->setServerBaseFolder(Bstr(over).Get()), S_FALSE},
      {"overlay 261", control->switchOverlayVis(Bstr(over).Get()), S_FALSE},
      {"event 261", control->fireLuaEvent(Bstr(L"e").Get(), Bstr(over).Get()), S_FALSE},
      {"overlay", control->switchOverlayVis(Bstr(L"map").Get()), S_OK},
      {"event", control->fireLuaEvent(Bstr(L"e").Get(), Bstr(L"1").Get()), S_OK},
      {"speed", control->setCameraMoveSpeed(2.0), S_OK},
      {"position", control->setCameraPosition(1, 2, 3), S_OK},
      {"orientation", control->setCameraOrientation(1, 0, 0, 0), S_OK},
      {"near", control->setNearClipDistance(5.0f), S_OK},
      {"far", control->setFarClipDistance(500.0f), S_OK},
      {"collision", control->enableCollision(), S_OK},
      {"blocks", control->disableBlockLoading(), S_OK},
      {"mouse", control->hideSystemMouse(), S_OK},
      // No start without the three texts (the scene name is empty now).
      {"base", control->setServerBaseFolder(Bstr(L"http://127.0.0.1/x").Get()), S_OK},
      {"source", control->setServerSourceFolder(Bstr(L"http://127.0.0.1/s").Get()), S_OK},
      {"start, no scene", control->startDownload(), S_FALSE},
      {"engine, no scene", control->startEngine(), S_FALSE},
      // Offline: the start is asked for, no run is started.
      {"offline", control->setOffLineMode(), S_OK},
      {"scene", control->prepareScene(Bstr(L"city").Get()), S_OK},
      {"start offline", control->startDownload(), S_FALSE},
      {"engine offline", control->startEngine(), S_FALSE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  SHORT part = -1;
  // The four version parts, which get_stringVersion joins with dots as 4.5.0.22.
  const SHORT parts[] = {4, 5, 0, 22};
  // Pointers to the four getters, so one loop can call each of them through the interface.
  HRESULT (STDMETHODCALLTYPE IupDateCtrol::*getters[])(SHORT*) = {&IupDateCtrol::get_version1, &IupDateCtrol::get_version2,
                                                                 &IupDateCtrol::get_version3, &IupDateCtrol::get_version4};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ((control.Get()->*getters[i])(&part), S_OK);
    EXPECT_EQ(part, parts[i]);
  }
  Bstr version;
  ASSERT_EQ(control->get_stringVersion(version.Put()), S_OK);
  EXPECT_EQ(version.Str(), L"4.5.0.22");
  // Through IDispatch: a double and a float argument, converted.
  EXPECT_EQ(CallByName(control.Get(), L"setFarClipDistance", DISPATCH_METHOD, {Number(750)}, nullptr), S_OK);
  EXPECT_EQ(CallByName(control.Get(), L"setCameraPosition", DISPATCH_METHOD, {Number(1), Number(2), Number(3)},
                       nullptr),
            S_OK);
  Variant value;
  ASSERT_EQ(CallByName(control.Get(), L"version4", DISPATCH_PROPERTYGET, {}, &value), S_OK);
  // The property comes back as VT_I2, the SHORT the getter fills.
  EXPECT_EQ(value.vt, VT_I2);
  EXPECT_EQ(value.iVal, 22);
}

TEST_F(ControlObject, PersistsItsExtentThroughStreamAndStorage) {
  auto extentOf = [](IupDateCtrol* control) {
    ComPtr<IOleObject> object;
    SIZEL extent{};
    EXPECT_EQ(control->QueryInterface(IID_IOleObject, object.PutVoid()), S_OK);
    EXPECT_EQ(object->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
    return std::make_pair(extent.cx, extent.cy);
  };
  ComPtr<IupDateCtrol> a = Make(), b = Make(), c = Make();
  ComPtr<IOleObject> object;
  ASSERT_EQ(a.As(IID_IOleObject, &object), S_OK);
  SIZEL extent{15875, 10583};
  ASSERT_EQ(object->SetExtent(DVASPECT_CONTENT, &extent), S_OK);

  ComPtr<IStream> stream;
  ASSERT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
  ComPtr<IPersistStreamInit> save, load;
  ASSERT_EQ(a.As(IID_IPersistStreamInit, &save), S_OK);
  // A fresh object reports itself dirty, and Save with TRUE clears the flag.
  EXPECT_EQ(save->IsDirty(), S_OK);
  ASSERT_EQ(save->Save(stream.Get(), TRUE), S_OK);
  EXPECT_EQ(save->IsDirty(), S_FALSE);
  // The tag and the two values as VT_UI4.
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  // 4 bytes of tag, then each of the two values as a 2-byte VT_UI4 type and 4 bytes of data: 4 + 2
  // * (2 + 4) = 16 bytes.
  EXPECT_EQ(stat.cbSize.QuadPart, 4u + 2 * (2 + 4));
  LARGE_INTEGER zero{};
  // The stream is rewound so b reads it from the start.
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(b.As(IID_IPersistStreamInit, &load), S_OK);
  ASSERT_EQ(load->Load(stream.Get()), S_OK);
  EXPECT_EQ(extentOf(b.Get()), std::make_pair(15875L, 10583L));

  ComPtr<ILockBytes> bytes;
  ComPtr<IStorage> storage;
  ASSERT_EQ(::CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.Put()), S_OK);
  // A storage held in memory. Saving a into it and loading c from it goes through IPersistStorage
  // instead of a stream.
  ASSERT_EQ(::StgCreateDocfileOnILockBytes(bytes.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                           storage.Put()),
            S_OK);
  ComPtr<IPersistStorage> saveStorage, loadStorage;
  ASSERT_EQ(a.As(IID_IPersistStorage, &saveStorage), S_OK);
  // FALSE: this storage is not the one the object was loaded from.
  ASSERT_EQ(saveStorage->Save(storage.Get(), FALSE), S_OK);
  ASSERT_EQ(c.As(IID_IPersistStorage, &loadStorage), S_OK);
  ASSERT_EQ(loadStorage->Load(storage.Get()), S_OK);
  EXPECT_EQ(extentOf(c.Get()), std::make_pair(15875L, 10583L));
}

TEST_F(ControlObject, CarriesItsVersionBitmapAndName) {
  // Not loaded here: the library must already be in the process for the resource loads below.
  HMODULE module = ::GetModuleHandleW(DllPath().c_str());
  ASSERT_NE(module, nullptr);
  kovtest::VersionBlock version;
  ASSERT_TRUE(version.Load(Narrow(DllPath())));
  const void* value = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(version.Query("\\", &value, &length));
  // 52 bytes is the size of VS_FIXEDFILEINFO.
  ASSERT_EQ(length, 52u);
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00040005u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000016u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00040005u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000016u);
  const char* block = "\\StringFileInfo\\080404b0\\";
  EXPECT_EQ(version.String(std::string(block) + "FileVersion"), "4, 5, 0, 22");
  EXPECT_EQ(version.String(std::string(block) + "ProductVersion"), "4, 5, 0, 22");
  EXPECT_EQ(version.String(std::string(block) + "InternalName"), "scenehost.dll");
  EXPECT_EQ(version.String(std::string(block) + "OriginalFilename"), "scenehost.dll");
  EXPECT_EQ(version.String(std::string(block) + "ProductName"), "TORVI3D");
  // Bitmap 250: 250 x 48 at 24 bits per pixel.
  HBITMAP bitmap = static_cast<HBITMAP>(::LoadImageW(module, MAKEINTRESOURCEW(250), IMAGE_BITMAP, 0, 0,
                                                      LR_CREATEDIBSECTION));
  ASSERT_NE(bitmap, nullptr);
  BITMAP info{};
  ASSERT_NE(::GetObjectW(bitmap, sizeof info, &info), 0);
  EXPECT_EQ(info.bmWidth, 250);
  EXPECT_EQ(info.bmHeight, 48);
  EXPECT_EQ(info.bmBitsPixel, 24);
  ::DeleteObject(bitmap);
  wchar_t name[32] = {};
  // String resource 100 holds the name, read into 32 characters.
  ASSERT_GT(::LoadStringW(module, 100, name, 32), 0);
  EXPECT_STREQ(name, L"scenehost");
}

// ---------------------------------------------------------------------------
// Registration by regsvr32
// ---------------------------------------------------------------------------

int RunRegsvr32(bool unregister) { return axtest::RunRegsvr32(kovtest::BuildPath(SCENEHOST_DLL), unregister); }

TEST(Registration, Regsvr32WritesTheTableAndRemovesWhatItMayRemove) {
  const std::wstring clsid = Widen(kov::scenehost::kClsid), libid = Widen(kov::scenehost::kLibid),
                     appid = Widen(kov::scenehost::kAppId);
  const std::wstring classKey = L"CLSID\\" + clsid;
  const std::wstring module = Lower(DllPath());
  // A key left from an earlier registration goes: the class key is written
  // anew.
  HKEY stale = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CLASSES_ROOT, (classKey + L"\\Stale").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &stale, nullptr),
            ERROR_SUCCESS);
  ::RegCloseKey(stale);

  // regsvr32 exits with 0 on success. Its registration must also remove the Stale subkey, which
  // the subkey list below leaves out.
  ASSERT_EQ(RunRegsvr32(false), 0);
  // Each row gives a key under the classes root, a value name (null for the default value) and the
  // expected data.
  axtest::ExpectClassesValues({
      {L"AppID\\" + appid, nullptr, L"scenehost"},
      {L"AppID\\scenehost.DLL", L"AppID", appid},
      {L"scenehost.upDateCtrol.1", nullptr, L"upDateCtrol Class"},
      {L"scenehost.upDateCtrol.1\\CLSID", nullptr, clsid},
      {L"scenehost.upDateCtrol", nullptr, L"upDateCtrol Class"},
      {L"scenehost.upDateCtrol\\CLSID", nullptr, clsid},
      {L"scenehost.upDateCtrol\\CurVer", nullptr, L"scenehost.upDateCtrol.1"},
      {classKey, nullptr, L"upDateCtrol Class"},
      {classKey, L"AppID", appid},
      {classKey + L"\\ProgID", nullptr, L"scenehost.upDateCtrol.1"},
      {classKey + L"\\VersionIndependentProgID", nullptr, L"scenehost.upDateCtrol"},
      {classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {classKey + L"\\MiscStatus", nullptr, L"0"},
      {classKey + L"\\MiscStatus\\1", nullptr, L"131473"},
      {classKey + L"\\TypeLib", nullptr, libid},
      {classKey + L"\\Version", nullptr, L"1.0"},
  });
  std::wstring value;
  ASSERT_TRUE(ReadClassesValue(classKey + L"\\InprocServer32", nullptr, &value));
  // Compared in lower case, since the registered server path may differ in case from DllPath().
  EXPECT_EQ(Lower(value), module);
  ASSERT_TRUE(ReadClassesValue(classKey + L"\\ToolboxBitmap32", nullptr, &value));
  // ToolboxBitmap32 names the library, then resource 102 after a comma.
  EXPECT_EQ(Lower(value), module + L", 102");
  // The exact set of subkeys, with no Stale among them, which shows the class key was written
  // anew.
  EXPECT_EQ(ClassesSubkeys(classKey), (std::set<std::wstring>{L"Control", L"InprocServer32", L"MiscStatus", L"ProgID",
                                                        L"Programmable", L"ToolboxBitmap32", L"TypeLib", L"Version",
                                                        L"VersionIndependentProgID"}));
  EXPECT_EQ(ClassesSubkeys(L"scenehost.upDateCtrol"), (std::set<std::wstring>{L"CLSID", L"CurVer"}));
  EXPECT_TRUE(ClassesKeyExists(L"TypeLib\\" + libid + L"\\1.0"));
  EXPECT_TRUE(ClassesKeyExists(L"Interface\\" + Widen(kov::scenehost::kIidIupDateCtrol)));

  // Unregistration removes the control's own keys, but the shared AppID and CLSID parents stay.
  ASSERT_EQ(RunRegsvr32(true), 0);
  for (const std::wstring& gone : {L"AppID\\" + appid, std::wstring(L"AppID\\scenehost.DLL"),
                                   std::wstring(L"scenehost.upDateCtrol.1"), std::wstring(L"scenehost.upDateCtrol"),
                                   classKey, L"TypeLib\\" + libid}) {
    EXPECT_FALSE(ClassesKeyExists(gone)) << Narrow(gone);
  }
  EXPECT_TRUE(ClassesKeyExists(L"AppID"));
  EXPECT_TRUE(ClassesKeyExists(L"CLSID"));
}

// ---------------------------------------------------------------------------
// Pages: the control registered, created by ProgID, with the test engine and
// the signed test updater
// ---------------------------------------------------------------------------

std::string FixtureFile(const char* name) { return kovtest::BuildPath(std::string(KOV_TRUST_FIXTURES) + "/" + name); }
std::string SignedUpdater(const char* kind) {
  // Signed updater builds are chosen by kind, so "current" gives updater-current.exe.
  return kovtest::BuildPath(std::string(SIGNED_UPDATERS) + "/updater-" + kind + ".exe");
}

// The page's script: the control is the object "scene"; its events go to
// the functions scene_<event>.
constexpr wchar_t kPageScript[] =
    L"var asked = [], refreshed = [], closes = [];\n"
    L"function scene_getCharacterName(id) { asked.push(id); return 'Hero' + id; }\n"
    L"function scene_refreshMessage(time) { refreshed.push(typeof time + ':' + time); return 'news at ' + time; }\n"
    L"function scene_OnExternClose(url) { closes.push(url); }\n"
    L"function configure(base, source, offline) {\n"
    L"  scene.prepareScene('city');\n"
    L"  scene.setServerSourceFolder(source);\n"
    L"  scene.setServerBaseFolder(base);\n"
    L"  if (offline) { scene.setOffLineMode(); return; }\n"
    L"  scene.setCameraPosition(1, 2, 3);\n"
    L"  scene.setCameraOrientation(1, 0, 0.5, 0);\n"
    L"  scene.setCameraMoveSpeed(2.5);\n"
    L"  scene.setNearClipDistance(5);\n"
    L"  scene.enableCollision();\n"
    L"  scene.disableBlockLoading();\n"
    L"}\n";

// Event DISPIDs mapped to the page functions that answer them. They match the ids whose names the
// type library test reads.
const std::map<DISPID, std::wstring> kHandlers = {
    {1, L"scene_getCharacterName"}, {2, L"scene_refreshMessage"}, {3, L"scene_OnExternClose"}};

// One page: the script and the control embedded in a container of the
// test (a 600 x 400 control, large enough for the loading display's bar).
struct ScenePageRun {
  ComPtr<IUnknown> control;
  std::unique_ptr<axtest::ScriptPage> page;
  axtest::Container* container = nullptr;
  ComPtr<axtest::ScriptEventSink> sink;

  // Null when the control has no window, as after a blocked control's window was closed.
  HWND ControlWindow() const {
    ComPtr<IOleWindow> window;
    HWND hwnd = nullptr;
    if (SUCCEEDED(control->QueryInterface(IID_IOleWindow, window.PutVoid()))) window->GetWindow(&hwnd);
    return hwnd;
  }
  // The dual interface of the same object, or null if the object does not answer it.
  ComPtr<IupDateCtrol> Dual() const {
    ComPtr<IupDateCtrol> dual;
    control->QueryInterface(IID_IupDateCtrol, dual.PutVoid());
    return dual;
  }
  HRESULT Embed(bool quick) { return container->Embed(control.Get(), nullptr, sink.Get(), quick); }
  // Runs a statement of the page; its errors are returned.
  std::wstring Run(const std::wstring& statement) {
    page->Eval(statement);
    return page->Errors();
  }
  // The page goes (its container stays for the next one).
  void End() {
    // The control leaves the container before the sink, page and object are released. End can run
    // again from the destructor, because container is cleared and the rest are emptied.
    if (container) container->Unembed();
    container = nullptr;
    sink.Reset();
    page.reset();
    control.Reset();
  }
  ~ScenePageRun() { End(); }
};

class ScenePage : public OleTest {
 protected:
  // Registers the control once for every page test and unregisters it at the end. The trusted root
  // is installed only when the trust fixtures were built.
  static void SetUpTestSuite() {
    ASSERT_EQ(RunRegsvr32(false), 0);
    if (KOV_HAVE_TRUST_FIXTURES) {
      trusted_ = new kovtest::ScopedTrustedRoot(FixtureFile("ca.pem"), FixtureFile("ca.der"));
      ASSERT_TRUE(trusted_->ok());
    }
  }
  static void TearDownTestSuite() {
    delete trusted_;
    trusted_ = nullptr;
    RunRegsvr32(true);
  }

  void SetUp() override {
    OleTest::SetUp();
    if (!KOV_HAVE_TRUST_FIXTURES) GTEST_SKIP() << "no openssl or osslsigncode to sign the test updater";
    KOV_REQUIRE_SERVERS_IN(servers_);
    kovtest::SetMachineTrustedSigners("KOV Test Signer", kSettingsKey);
    // Each test publishes under scenehost/<test name>, so tests share no files on the server.
    folder_ = std::string("scenehost/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ::DeleteFileW(UpdaterTarget().c_str());
  }
  void TearDown() override {
    // The containers go at the end of each test, taking their windows with them.
    containers_.clear();
    kovtest::SetMachineTrustedSigners("", kSettingsKey);
    OleTest::TearDown();
  }

  // The updater's file on nginx, in a folder of its own; the server base
  // folder that names it (no trailing separator).
  std::string Publish(const std::string& name, const std::vector<uint8_t>& updater, bool slow = false) {
    servers_->PutFile(folder_ + "/" + name + "/torvi3dUpdater.exe", updater);
    // slow puts /slow/ in front of the path, the throttled route the loading tests use so a
    // download stays in progress long enough to watch.
    return servers_->NginxUrl((slow ? "/slow/" : "/") + folder_ + "/" + name);
  }

  // A container for the test's pages. Containers are few: under Wine, taking
  // a top-level window away waits two seconds for the X server.
  axtest::Container* NewContainer(bool documentWindow = false) {
    containers_.push_back(std::make_unique<axtest::Container>(documentWindow));
    // Left, top, right, bottom: the control sits 20 px in from the corner and is 600 wide and 400
    // high.
    containers_.back()->controlRect = {20, 20, 620, 420};
    return containers_.back().get();
  }

  std::unique_ptr<ScenePageRun> Open(axtest::Container* container) {
    auto run = std::make_unique<ScenePageRun>();
    run->container = container;
    CLSID clsid{};
    // Created by ProgID, so this goes through the registration that SetUpTestSuite wrote.
    EXPECT_EQ(::CLSIDFromProgID(L"scenehost.upDateCtrol", &clsid), S_OK);
    EXPECT_TRUE(::IsEqualCLSID(clsid, CLSID_upDateCtrol));
    EXPECT_EQ(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, run->control.PutVoid()), S_OK);
    if (!run->control) return nullptr;
    run->page = std::make_unique<axtest::ScriptPage>(run->control.Get(), L"scene");
    // The page's script must start without errors; the control is reachable from it as scene.
    EXPECT_TRUE(run->page->Start(kPageScript)) << Narrow(run->page->Errors());
    run->sink = ComPtr<axtest::ScriptEventSink>::Adopt(
        new axtest::ScriptEventSink(run->page->Script(), DIID__IupDateCtrolEvents, kHandlers));
    return run;
  }

  std::vector<std::unique_ptr<axtest::Container>> containers_;
  const kovtest::Servers* servers_ = nullptr;
  std::string folder_;
  static kovtest::ScopedTrustedRoot* trusted_;
};

kovtest::ScopedTrustedRoot* ScenePage::trusted_ = nullptr;

// Wraps text in single quotes for a JScript literal. None of the addresses passed here contains a
// quote.
std::wstring Quoted(const std::string& text) { return L"'" + Widen(text) + L"'"; }

TEST_F(ScenePage, UpdatesAnOutOfDateEngineAndStartsIt) {
  InstalledEngine engine(ENGINE_OLD);
  // The installed engine is old, so startDownload has to fetch and run the updater.
  ASSERT_FALSE(scenehost::IsEngineCurrent(Narrow(EnginePath())));
  // The slow route keeps the loading display up long enough to capture it.
  const std::string base = Publish("current", kovtest::ReadNativeFile(SignedUpdater("current")), true);
  const std::string source = servers_->NginxUrl("/city/");

  axtest::Container* container = NewContainer();
  std::unique_ptr<ScenePageRun> run = Open(container);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->Embed(true), S_OK);
  HWND window = run->ControlWindow();
  ASSERT_NE(window, nullptr);
  // Two start requests: the second run waits for the first one's turn and
  // then finds the engine current.
  EXPECT_EQ(run->Run(L"configure(" + Quoted(base) + L", " + Quoted(source) +
                     L", false); scene.startDownload(); scene.startDownload()"),
            L"");

  // While the updater comes (at 128 KiB/s), the loading display shows the
  // progress and the bar; the engine starts once the updater has run.
  std::vector<std::wstring> texts;
  bool barSeen = false, shot = false;
  auto lastLook = std::chrono::steady_clock::now();
  ASSERT_TRUE(Pump(
      [&] {
        if (Has(EngineLog(), "RenderFrame 1")) return true;
        // Looks at most every 500 ms, because each look captures the window and records a
        // metafile.
        if (std::chrono::steady_clock::now() - lastLook < std::chrono::milliseconds(500)) return false;
        lastLook = std::chrono::steady_clock::now();
        // The screen first (the window's own paint), then the view's text.
        axtest::Picture picture;
        // Only a full 600 x 400 capture is examined.
        if (axtest::CaptureWindow(window, &picture) && picture.width == 600 && picture.height == 400) {
          // The bar: a 500 x 20 outline from (50, 210), filled from its left.
          const bool outline = picture.At(50, 215) == 0 && picture.At(549, 215) == 0 && picture.At(300, 210) == 0 &&
                               picture.At(300, 229) == 0;
          // The outline check just before this tests the last pixels of the 500 x 20 box: x 549 =
          // 50 + 500 - 1 and y 229 = 210 + 20 - 1. A black pixel at x 51 means the fill has begun.
          const bool started = picture.At(51, 220) == 0;
          const bool open = picture.At(548, 220) == 0xFFFFFF;
          // Holds only while the fill has started but not reached the right end, that is, during
          // the download. The first such picture is saved once.
          if (outline && started && open) {
            barSeen = true;
            if (!shot) shot = axtest::SavePng(picture, ScreenshotPath("scenehost-loading.png"));
          }
        }
        // Texts are gathered on every look and checked after the pump.
        for (const std::wstring& text : DrawnTexts(run->control.Get(), container->controlRect))
          texts.push_back(text);
        return false;
      },
      180000))
      << "texts seen: " << texts.size();
  // The progress text: the run's prefix, the percentage and the speed.
  bool progressSeen = false;
  for (const std::wstring& text : texts) {
    const std::wstring prefix = L"Update TORVI3D Engine Core loading: ";
    if (text.rfind(prefix, 0) != 0) continue;
    // A progress text must end in "/S", have "%     speed: " after the number, and have a '.' two
    // characters before the '%', as in 37.5%. When the find fails, && stops before the index is
    // used.
    const size_t percent = text.find(L"%     speed: ");
    progressSeen |= percent != std::wstring::npos && text.size() > 2 && text.substr(text.size() - 2) == L"/S" &&
                    text[percent - 2] == L'.';
  }
  EXPECT_TRUE(progressSeen) << (texts.empty() ? std::string("no text") : Narrow(texts.back()));
  EXPECT_TRUE(barSeen);
  EXPECT_TRUE(shot);

  // The updater ran once, hidden, installed the current engine and was
  // deleted.
  EXPECT_EQ(UpdaterLog(), (Lines{"updater show 0 installed"}));
  EXPECT_TRUE(scenehost::IsEngineCurrent(Narrow(EnginePath())));
  // The downloaded updater no longer exists.
  EXPECT_EQ(::GetFileAttributesW(UpdaterTarget().c_str()), INVALID_FILE_ATTRIBUTES);

  // The start sequence and the page's settings, in order.
  const Lines expected = {
      "dllCreateEngine",
      "GetName",
      "SetCameraPosition 1 2 3",
      "SetCameraOrientation 1 0 0.5 0",
      "SetCameraMoveSpeed 2.5",
      "SetNearClipDistance 5",
      "EnableCollision 1",
      "SetBlockLoading 0",
      "SetWindow " + std::to_string(reinterpret_cast<uintptr_t>(window)) + " 600 400",
      "SetSourceFolder " + source,
      "SetLocalDataFolder " + Narrow(LocalLow()) + "\\Palvenor\\city",
      "SetEngineFolder " + Narrow(EngineFolder()),
      "Launch",
      "RenderFrame 1",
  };
  // Exactly this log: one create and one launch, although startDownload was called twice.
  EXPECT_EQ(EngineLog(), expected);

  // The engine draws its scene, a new one each frame.
  PumpFor(500);
  axtest::Picture first, second;
  ASSERT_TRUE(axtest::CaptureWindow(window, &first));
  PumpFor(300);
  ASSERT_TRUE(axtest::CaptureWindow(window, &second));
  // Two captures 300 ms apart must differ, which shows new frames keep coming.
  EXPECT_NE(first.pixels, second.pixels);
  EXPECT_EQ(first.At(400, 35), 0x101840u) << std::hex << first.At(400, 35);  // the night sky, not white
  EXPECT_TRUE(axtest::SaveWindowPng(container->Window(), ScreenshotPath("scenehost-engine.png")));

  // The page goes: the engine is shut down, unregistered and destroyed, and
  // its library freed.
  run->End();
  Lines log = EngineLog();
  ASSERT_GE(log.size(), 5u);
  // The fifth line from the end is a Shutdown line whose arguments are not fixed; the last four
  // lines must match exactly.
  EXPECT_EQ(log[log.size() - 5].rfind("Shutdown ", 0), 0u) << log[log.size() - 5];
  EXPECT_EQ(Lines(log.end() - 4, log.end()), (Lines{"dllGetEngine", "GetName", "dllDestroyEngine", "library freed"}));
  // After the page ends, the engine library is no longer loaded in the process.
  EXPECT_EQ(::GetModuleHandleW(L"Torvi3DEngine.dll"), nullptr);

  // A new page finds the engine current and loads the library again.
  InstalledEngine::Clear();
  kovtest::WriteNativeFile(Narrow(EnginePath()), kovtest::ReadNativeFile(kovtest::BuildPath(ENGINE_CURRENT)));
  run = Open(container);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->Embed(true), S_OK);
  EXPECT_EQ(run->Run(L"configure(" + Quoted(base) + L", " + Quoted(source) + L", false); scene.startEngine()"), L"");
  EXPECT_TRUE(Pump([] { return Has(EngineLog(), "RenderFrame 1"); }, 20000));
  // The new log has one create and one launch.
  EXPECT_EQ(Only(EngineLog(), {"dllCreateEngine", "Launch"}), (Lines{"dllCreateEngine", "Launch"}));
  EXPECT_EQ(UpdaterLog(), Lines{});  // no download this time
  run->End();
  EXPECT_EQ(::GetModuleHandleW(L"Torvi3DEngine.dll"), nullptr);
}

// Sends one mouse event through the system's input queue.
void SendMouse(DWORD flags, LONG x = 0, LONG y = 0, DWORD data = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  // Events without the absolute flag, such as buttons and the wheel, carry no position.
  if (flags & MOUSEEVENTF_ABSOLUTE) {
    const int width = ::GetSystemMetrics(SM_CXSCREEN), height = ::GetSystemMetrics(SM_CYSCREEN);
    // Absolute positions are scaled to 0..65536 across the screen and rounded. On a 1024-wide
    // screen, x 512 gives (512 * 65536 + 512) / 1024 = 32768.
    input.mi.dx = static_cast<LONG>((x * 65536 + width / 2) / width);
    input.mi.dy = static_cast<LONG>((y * 65536 + height / 2) / height);
  }
  input.mi.dwFlags = flags;
  input.mi.mouseData = data;
  ::SendInput(1, &input, sizeof input);
}

// Closes the blocked control's message box from within its modal loop.
std::wstring g_blockedBoxText;
// Called again on every tick until the box is visible. The text goes into a global because a timer
// procedure has no context argument.
void CALLBACK CloseBlockedBox(HWND, UINT, UINT_PTR id, DWORD) {
  if (HWND box = FindMessageBox(L"Torvi3D Engine")) {
    g_blockedBoxText = CloseMessageBox(box);
    ::KillTimer(nullptr, id);
  }
}

TEST_F(ScenePage, ForwardsInputAndAnswersTheEnginesCallbacks) {
  // Offline: no version check, the old engine starts as it is.
  InstalledEngine engine(ENGINE_OLD);
  axtest::Container* container = NewContainer();
  std::unique_ptr<ScenePageRun> run = Open(container);
  ASSERT_TRUE(run);
  // A sink that fails every event is connected before the page's.
  ComPtr<axtest::ScriptEventSink> failing =
      ComPtr<axtest::ScriptEventSink>::Adopt(new axtest::ScriptEventSink(nullptr, DIID__IupDateCtrolEvents, {}));
  ComPtr<IConnectionPointContainer> points;
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(run->control.As(IID_IConnectionPointContainer, &points), S_OK);
  ASSERT_EQ(points->FindConnectionPoint(DIID__IupDateCtrolEvents, point.Put()), S_OK);
  DWORD failingCookie = 0;
  // Advised before Embed connects the page's sink, so it comes earlier in the connection list.
  ASSERT_EQ(point->Advise(failing.Get(), &failingCookie), S_OK);
  ASSERT_EQ(run->Embed(false), S_OK);
  HWND window = run->ControlWindow();
  ASSERT_NE(window, nullptr);
  // With offline true, configure stops right after setOffLineMode. No camera settings are sent,
  // and the engine gets the defaults listed below.
  EXPECT_EQ(run->Run(L"configure('http://127.0.0.1:1/none', 'http://127.0.0.1/src/', true)"), L"");
  ComPtr<IupDateCtrol> dual = run->Dual();
  // S_FALSE is expected here, yet the engine still starts, as the pump below waits for.
  EXPECT_EQ(dual->startDownload(), S_FALSE);
  ASSERT_TRUE(Pump([] { return Has(EngineLog(), "RenderFrame 1"); }, 20000));
  // The defaults reach the engine, and SetOffLineMode comes before SetWindow and Launch.
  EXPECT_EQ(Only(EngineLog(), {"Set", "Enable", "Launch"}),
            (Lines{"SetCameraPosition 0 0 0", "SetCameraOrientation 0 0 0 0", "SetCameraMoveSpeed 0",
                   "EnableCollision 0", "SetBlockLoading 1", "SetOffLineMode",
                   "SetWindow " + std::to_string(reinterpret_cast<uintptr_t>(window)) + " 600 400",
                   "SetSourceFolder http://127.0.0.1/src/", "SetLocalDataFolder " + Narrow(LocalLow()) +
                   "\\Palvenor\\city", "SetEngineFolder " + Narrow(EngineFolder()), "Launch"}));

  // The page's calls go straight to the running engine.
  EXPECT_EQ(run->Run(L"scene.setNearClipDistance(7); scene.setCameraPosition(4, 5, 6); "
                     L"scene.switchOverlayVis('map'); scene.setOffLineMode()"),
            L"");
  // The first SetOffLineMode is the one sent at the start. The last comes from the page's call,
  // which reaches the running engine.
  EXPECT_EQ(Only(EngineLog(), {"SetNearClip", "SetCameraPosition 4", "SwitchOverlayVis", "SetOffLineMode"}),
            (Lines{"SetOffLineMode", "SetNearClipDistance 7", "SetCameraPosition 4 5 6", "SwitchOverlayVis map",
                   "SetOffLineMode"}));

  // Keys through the thread's message retrieval, with the key map's codes.
  ::SetForegroundWindow(container->Window());
  // In the expected codes, 'A' maps to 30 both down and up, F12 and Return map to 0, and 0x61 maps
  // to 30 like 'A'.
  for (auto [message, key] : {std::pair{WM_KEYDOWN, 'A'}, {WM_KEYUP, 'A'}, {WM_KEYDOWN, VK_F12}, {WM_KEYDOWN, 0x61},
                              {WM_KEYDOWN, VK_RETURN}})
    ::PostMessageW(window, static_cast<UINT>(message), static_cast<WPARAM>(key), 0);
  ::PostMessageW(window, WM_CHAR, 'x', 0);
  // 'x' is 120. Waiting for it means every key posted earlier has been handled, because posted
  // messages keep their order.
  ASSERT_TRUE(Pump([] { return Has(EngineLog(), "OnChar 120"); }, 5000));
  EXPECT_EQ(Only(EngineLog(), {"OnKey"}),
            (Lines{"OnKeyDown 30", "OnKeyUp 30", "OnKeyDown 0", "OnKeyDown 30", "OnKeyDown 0"}));

  // The mouse through the system's input queue: positions relative to the
  // control window's outer rectangle, also over another window.
  RECT outer;
  ::GetWindowRect(window, &outer);
  SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, outer.left + 30, outer.top + 40);
  // The cursor may not land exactly where it was asked to go, so the expected position is read
  // back with GetCursorPos.
  ASSERT_TRUE(Pump([] { return !Only(EngineLog(), {"OnMouseMove"}).empty(); }, 5000));
  POINT at;
  ::GetCursorPos(&at);
  // The engine's positions are relative to the window's outer rectangle: the screen point minus
  // that rectangle's top-left corner.
  const std::string xy = std::to_string(at.x - outer.left) + " " + std::to_string(at.y - outer.top);
  SendMouse(MOUSEEVENTF_LEFTDOWN);
  SendMouse(MOUSEEVENTF_LEFTUP);
  SendMouse(MOUSEEVENTF_RIGHTDOWN);
  SendMouse(MOUSEEVENTF_RIGHTUP);
  // One notch toward the user, -WHEEL_DELTA, which the engine reports as -120.
  SendMouse(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(-WHEEL_DELTA));
  ASSERT_TRUE(Pump([] { return !Only(EngineLog(), {"OnMouseWheel"}).empty(); }, 5000));
  EXPECT_EQ(Only(EngineLog(), {"OnButton", "OnMouseWheel"}),
            (Lines{"OnButtonDown 0 " + xy, "OnButtonUp 0 " + xy, "OnButtonDown 1 " + xy, "OnButtonUp 1 " + xy,
                   "OnMouseWheel " + xy + " -120"}));
  SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, outer.left - 12, outer.top + 5);  // over the page's window
  ASSERT_TRUE(Pump([] { return Only(EngineLog(), {"OnMouseMove"}).size() >= 2; }, 5000));
  ::GetCursorPos(&at);
  EXPECT_EQ(Only(EngineLog(), {"OnMouseMove"}).back(),
            "OnMouseMove " + std::to_string(at.x - outer.left) + " " + std::to_string(at.y - outer.top));
  // Left of the control, so the reported x is negative: moves are still forwarded there.
  EXPECT_LT(at.x - outer.left, 0);

  // Focus.
  ::SetFocus(container->Window());
  ::SetFocus(window);
  ::SetFocus(container->Window());
  // At least three focus lines, the last being the loss caused by the final SetFocus to the
  // container.
  EXPECT_EQ(Only(EngineLog(), {"OnFocus", "OnInputFocus"}).size() >= 3, true);
  EXPECT_EQ(Only(EngineLog(), {"OnFocus", "OnInputFocus"}).back(), "OnInputFocusLost");
  EXPECT_TRUE(Has(EngineLog(), "OnFocusGained"));
  EXPECT_TRUE(Has(EngineLog(), "OnInputFocus 0 0"));

  // Over the control again: the middle button is not the engine's, a second
  // click in time is a double click (the class takes them).
  const size_t buttonsBefore = Only(EngineLog(), {"OnButton"}).size();
  SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, outer.left + 30, outer.top + 40);
  SendMouse(MOUSEEVENTF_MIDDLEDOWN);
  SendMouse(MOUSEEVENTF_MIDDLEUP);
  SendMouse(MOUSEEVENTF_LEFTDOWN);
  SendMouse(MOUSEEVENTF_LEFTUP);
  SendMouse(MOUSEEVENTF_LEFTDOWN);
  SendMouse(MOUSEEVENTF_LEFTUP);
  ASSERT_TRUE(Pump([&] { return Only(EngineLog(), {"OnButton"}).size() >= buttonsBefore + 4; }, 5000));
  Lines buttons = Only(EngineLog(), {"OnButton"});
  // Drops the lines from before this block, so only the new button lines are compared.
  buttons.erase(buttons.begin(), buttons.begin() + static_cast<std::ptrdiff_t>(buttonsBefore));
  ::GetCursorPos(&at);
  const std::string over = std::to_string(at.x - outer.left) + " " + std::to_string(at.y - outer.top);
  EXPECT_EQ(buttons, (Lines{"OnButtonDown 0 " + over, "OnButtonUp 0 " + over, "OnButtonDoubleClick 0 " + over,
                            "OnButtonUp 0 " + over}));

  // The window's own moves and size changes reach the engine's window
  // listener.
  const size_t movedBefore = Only(EngineLog(), {"OnMoved"}).size();
  const size_t resizedBefore = Only(EngineLog(), {"OnResized"}).size();
  // The outer rectangle is mapped into the parent's client coordinates, and the window is moved 4
  // px in and shrunk by 8 px each way. The log is checked right away because MoveWindow sends its
  // move and size messages rather than posting them; the next MoveWindow puts the window back.
  RECT inParent = outer;
  ::MapWindowPoints(nullptr, ::GetParent(window), reinterpret_cast<POINT*>(&inParent), 2);
  ::MoveWindow(window, inParent.left + 4, inParent.top + 4, outer.right - outer.left - 8,
               outer.bottom - outer.top - 8, TRUE);
  EXPECT_EQ(Only(EngineLog(), {"OnMoved"}).size(), movedBefore + 1);
  EXPECT_EQ(Only(EngineLog(), {"OnResized"}).size(), resizedBefore + 1);
  ::MoveWindow(window, inParent.left, inParent.top, outer.right - outer.left, outer.bottom - outer.top, TRUE);

  // The engine's questions reach the page and its answers the engine: the
  // first sink that succeeds answers (the failing one comes first).
  EXPECT_EQ(run->Run(L"scene.fireLuaEvent('getCharacterName', '7'); scene.fireLuaEvent('refreshMessage', '1234')"),
            L"");
  Lines log = EngineLog();
  EXPECT_TRUE(Has(log, "GetCharacterName 7 -> [Hero7]"));
  EXPECT_TRUE(Has(log, "RefreshMessage 1234 -> [news at 1234]"));
  // The page got the id as a string and the time as a number: typeof gives "number" for 1234.
  EXPECT_EQ(run->page->Eval(L"asked.join(',') + '|' + refreshed.join(',')"), L"7|number:1234");
  // The failing sink was asked once for each of the two questions before the page's sink answered.
  EXPECT_EQ(failing->calls, 2);
  // OnExternClose at the next tick, once, with the last address; a failing
  // sink ends the delivery.
  EXPECT_EQ(run->Run(L"scene.fireLuaEvent('externClose', 'http://first/'); "
                     L"scene.fireLuaEvent('externClose', 'http://second/')"),
            L"");
  // The engine's call returns 1 at once and carries the second address.
  EXPECT_TRUE(Has(EngineLog(), "ExternClose http://second/ -> 1"));
  ASSERT_TRUE(Pump([&] { return failing->calls == 3; }, 5000));
  // The extra 100 ms shows that no second delivery follows the first.
  PumpFor(100);
  EXPECT_EQ(failing->calls, 3);
  EXPECT_EQ(run->page->Eval(L"closes.length"), L"0");
  // Without it, the page gets the address.
  ASSERT_EQ(point->Unadvise(failingCookie), S_OK);
  EXPECT_EQ(run->Run(L"scene.fireLuaEvent('externClose', 'http://third/')"), L"");
  ASSERT_TRUE(Pump([&] { return run->page->Eval(L"closes.length") == L"1"; }, 5000));
  PumpFor(100);
  EXPECT_EQ(run->page->Eval(L"closes.join(',')"), L"http://third/");
  // The page's sink is first now: it answers, the sinks after it are not
  // asked.
  ComPtr<axtest::ScriptEventSink> later =
      ComPtr<axtest::ScriptEventSink>::Adopt(new axtest::ScriptEventSink(nullptr, DIID__IupDateCtrolEvents, {}));
  DWORD laterCookie = 0;
  ASSERT_EQ(point->Advise(later.Get(), &laterCookie), S_OK);
  EXPECT_EQ(run->Run(L"scene.fireLuaEvent('getCharacterName', '8')"), L"");
  EXPECT_TRUE(Has(EngineLog(), "GetCharacterName 8 -> [Hero8]"));
  // later was never asked, because the page's sink answered first.
  EXPECT_EQ(later->calls, 0);

  // The cursor: set by type, hidden over the window when the engine asks.
  EXPECT_EQ(run->Run(L"scene.fireLuaEvent('setCursorType', '2')"), L"");
  EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));
  EXPECT_EQ(run->Run(L"scene.fireLuaEvent('setCursorType', '9')"), L"");
  // An unknown type leaves the cursor as it was.
  EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));
  EXPECT_EQ(run->Run(L"scene.fireLuaEvent('showSystemMouse', '0')"), L"");
  ::SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(::GetCursor(), nullptr);

  // A second control in the same process is blocked: its message box (the
  // test closes it), then WM_CLOSE to its window and each ancestor with a
  // parent. The first control's engine goes on.
  g_blockedBoxText.clear();
  // The timer must run before Embed, because the box is modal and Embed returns only after it is
  // closed.
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, &CloseBlockedBox);
  axtest::Container* framed = NewContainer(true);
  std::unique_ptr<ScenePageRun> second = Open(framed);
  ASSERT_TRUE(second);
  ComPtr<IupDateCtrol> blocked = second->Dual();
  ASSERT_EQ(second->Embed(true), S_OK);
  ::KillTimer(nullptr, timer);
  EXPECT_EQ(g_blockedBoxText, kBlockedText);
  // The second control's window goes after the close.
  ASSERT_TRUE(Pump([&] { return second->ControlWindow() == nullptr; }, 5000));
  EXPECT_EQ(framed->documentCloses, 1);
  EXPECT_TRUE(::IsWindowVisible(framed->Window()));
  // The calls that only store text still succeed, but every call that would reach an engine is
  // refused. The version getter below still answers.
  struct Case {
    const char* what;
    HRESULT result, expected;
  } cases[] = {
      {"scene", blocked->prepareScene(Bstr(L"town").Get()), S_OK},
      {"source", blocked->setServerSourceFolder(Bstr(L"http://127.0.0.1/s").Get()), S_OK},
      {"base", blocked->setServerBaseFolder(Bstr(L"http://127.0.0.1/b").Get()), S_OK},
      {"start", blocked->startDownload(), S_FALSE},
      {"engine", blocked->startEngine(), S_FALSE},
      {"position", blocked->setCameraPosition(9, 9, 9), S_FALSE},
      {"event", blocked->fireLuaEvent(Bstr(L"getCharacterName").Get(), Bstr(L"1").Get()), S_FALSE},
      {"offline", blocked->setOffLineMode(), S_FALSE},
      {"mouse", blocked->hideSystemMouse(), S_FALSE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  SHORT part = 0;
  EXPECT_EQ(blocked->get_version4(&part), S_OK);
  EXPECT_EQ(part, 22);
  blocked.Reset();
  second->End();
  ::SetWindowPos(container->Window(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  PumpFor(100);
  axtest::Picture before, after;
  ASSERT_TRUE(axtest::CaptureWindow(window, &before));
  PumpFor(200);
  ASSERT_TRUE(axtest::CaptureWindow(window, &after));
  EXPECT_NE(before.pixels, after.pixels);  // still drawing
  // No shutdown lines: the first engine went on running while the second control was blocked.
  EXPECT_TRUE(Only(EngineLog(), {"Shutdown", "dllGetEngine"}).empty());
  // The blocked control's camera call never reached the engine.
  EXPECT_FALSE(Has(EngineLog(), "SetCameraPosition 9 9 9"));

  // The page goes: the engine with it.
  run->End();
  // Ending the first page gets, destroys and frees the engine, each once.
  EXPECT_EQ(Only(EngineLog(), {"dllGetEngine", "dllDestroyEngine", "library freed"}),
            (Lines{"dllGetEngine", "dllDestroyEngine", "library freed"}));
  EXPECT_EQ(::GetModuleHandleW(L"Torvi3DEngine.dll"), nullptr);
}

TEST_F(ScenePage, ARunGoesOnWithoutItsPage) {
  InstalledEngine engine(ENGINE_OLD);
  const std::string base = Publish("current", kovtest::ReadNativeFile(SignedUpdater("current")), true);
  std::unique_ptr<ScenePageRun> run = Open(NewContainer());
  ASSERT_TRUE(run);
  ASSERT_EQ(run->Embed(true), S_OK);
  EXPECT_EQ(run->Run(L"configure(" + Quoted(base) + L", 'http://127.0.0.1/src/', false); scene.startDownload()"), L"");
  // 700 ms gets the download under way; the slow route keeps it from finishing in that time.
  PumpFor(700);
  // The page goes while the updater still comes: the run ends on its own
  // and touches no control.
  ASSERT_TRUE(UpdaterLog().empty());
  run.reset();
  // The updater still arrives and runs after the page is gone.
  ASSERT_TRUE(Pump([] { return !UpdaterLog().empty(); }, 60000));
  EXPECT_EQ(UpdaterLog(), (Lines{"updater show 0 installed"}));
  EXPECT_TRUE(Pump([] { return ::GetFileAttributesW(UpdaterTarget().c_str()) == INVALID_FILE_ATTRIBUTES; }, 10000));
  PumpFor(300);
  // The run ends after the update: the engine log stays empty, yet the installed engine is now
  // current.
  EXPECT_EQ(EngineLog(), Lines{});
  EXPECT_TRUE(scenehost::IsEngineCurrent(Narrow(EnginePath())));
}

TEST_F(ScenePage, ShowsTheFailureTextsAndRunsNoUpdaterThatDoesNotVerify) {
  const std::vector<uint8_t> signedCurrent = kovtest::ReadNativeFile(SignedUpdater("current"));
  std::vector<uint8_t> tampered = signedCurrent;
  // Flipping the low bit of one byte a third of the way in changes the file after it was signed.
  tampered[tampered.size() / 3] ^= 0x01;
  // Each case installs the old engine, trusts the given signer, starts a download from its base
  // folder and expects the given box text. Only "old engine again" lets the updater run, and since
  // it installs an old engine, the engine is still not current afterwards.
  struct Case {
    const char* what;
    std::string base;  // the server base folder
    const char* signers;
    const wchar_t* message;
    Lines updaterLog;
  } cases[] = {
      {"no server", "http://127.0.0.1:1/none", "KOV Test Signer", kDownloadFailure, {}},
      // The URL service takes a 404 answer as a download (Wine's does): its
      // page is no signed program and is not run.
      {"no updater there", servers_->NginxUrl("/" + folder_ + "/missing"), "KOV Test Signer", kUpdateFailure, {}},
      {"old engine again", Publish("old", kovtest::ReadNativeFile(SignedUpdater("old"))), "KOV Test Signer",
       kUpdateFailure, {"updater show 0 installed"}},
      {"unsigned", Publish("unsigned", kovtest::ReadNativeFile(kovtest::BuildPath(UPDATER_UNSIGNED))),
       "KOV Test Signer", kUpdateFailure, {}},
      {"changed after signing", Publish("tampered", tampered), "KOV Test Signer", kUpdateFailure, {}},
      {"another signer", Publish("current", signedCurrent), "Someone Else", kUpdateFailure, {}},
  };
  axtest::Container* container = NewContainer();
  // One container serves every case; each case's page ends before the next one opens.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledEngine engine(ENGINE_OLD);
    kovtest::SetMachineTrustedSigners(c.signers, kSettingsKey);
    std::unique_ptr<ScenePageRun> run = Open(container);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->Embed(true), S_OK);
    ComPtr<IupDateCtrol> dual = run->Dual();
    EXPECT_EQ(run->Run(L"configure(" + Quoted(c.base) + L", 'http://127.0.0.1/src/', false)"), L"");
    // S_OK: a download run starts, unlike the refused starts in the other tests.
    EXPECT_EQ(dual->startDownload(), S_OK);
    HWND box = nullptr;
    // The failure box has an empty caption. Pumping lets the run's callbacks reach this thread.
    ASSERT_TRUE(Pump([&] { return (box = FindMessageBox(L"")) != nullptr; }, 60000));
    EXPECT_EQ(CloseMessageBox(box), c.message);
    PumpFor(600);  // a few ticks: nothing starts
    EXPECT_EQ(EngineLog(), Lines{});
    EXPECT_EQ(UpdaterLog(), c.updaterLog);
    EXPECT_FALSE(scenehost::IsEngineCurrent(Narrow(EnginePath())));
    // The fetched updater is deleted whether it was refused or ran.
    EXPECT_EQ(::GetFileAttributesW(UpdaterTarget().c_str()), INVALID_FILE_ATTRIBUTES);
    run->End();
  }
}

}  // namespace
