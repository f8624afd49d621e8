/*
 * Runs a windowed scene control: until an engine runs it paints a loading frame from the download
 * progress, and after a start request it runs an update thread and then starts the scene engine
 * inside its own window. Script calls set the scene name, the server folders and the camera
 * values; camera and clip values go straight to the current engine when there is one, and
 * otherwise are kept until StartSceneEngine applies them. The control and its update thread share
 * an UpdateRunShared. The thread sets startRequest to 1, and OnDraw reads and clears it, starts
 * the engine and swaps the 200 ms timer for a 10 ms one, after which each tick renders a frame.
 * The engine calls back into the control to ask the page for names and messages and to ask for a
 * close, which is fired on the next tick; a control made while an engine already runs is blocked.
 */
#include "UpDateCtrol.h"

#include <shlobj.h>

#include <vector>

#include "Callback.h"
#include "EnginePluginManager.h"
#include "EngineVersion.h"
#include "LoadingLayout.h"
#include "SceneFolders.h"
#include "SceneHostIds.h"
#include "kov/com/server.h"
#include "resource.h"

using kov::com::ConnectionPoint;
using kov::com::Entry;
using kov::com::InterfaceEntry;
using kov::com::KeyRule;
using kov::com::PersistedProperty;
using kov::com::RegistryRow;

namespace {

// The persisted properties: the extent's width and height, stored as VT_UI4 under _cx and _cy.
// PersistedProperties hands this table to the control base.
constexpr PersistedProperty kProperties[] = {
    {L"_cx", PersistedProperty::Source::kExtentX, VT_UI4},
    {L"_cy", PersistedProperty::Source::kExtentY, VT_UI4},
};

// HKEY_CLASSES_ROOT, in writing order: the application id, then the class.
constexpr RegistryRow kRegistry[] = {
    {"AppID", nullptr, nullptr, KeyRule::kNoRemove},
    {"AppID\\%APPID%", nullptr, "scenehost"},
    {"AppID\\scenehost.DLL", nullptr, nullptr},
    {"AppID\\scenehost.DLL", "AppID", "%APPID%"},
    {"scenehost.upDateCtrol.1", nullptr, "upDateCtrol Class"},
    {"scenehost.upDateCtrol.1\\CLSID", nullptr, "%CLSID%"},
    {"scenehost.upDateCtrol", nullptr, "upDateCtrol Class"},
    {"scenehost.upDateCtrol\\CLSID", nullptr, "%CLSID%"},
    {"scenehost.upDateCtrol\\CurVer", nullptr, "scenehost.upDateCtrol.1"},
    {"CLSID", nullptr, nullptr, KeyRule::kNoRemove},
    {"CLSID\\%CLSID%", nullptr, "upDateCtrol Class", KeyRule::kForceRemove},
    {"CLSID\\%CLSID%", "AppID", "%APPID%"},
    {"CLSID\\%CLSID%\\ProgID", nullptr, "scenehost.upDateCtrol.1"},
    {"CLSID\\%CLSID%\\VersionIndependentProgID", nullptr, "scenehost.upDateCtrol"},
    {"CLSID\\%CLSID%\\Programmable", nullptr, nullptr},
    {"CLSID\\%CLSID%\\InprocServer32", nullptr, "%MODULE%"},
    {"CLSID\\%CLSID%\\InprocServer32", "ThreadingModel", "Apartment"},
    {"CLSID\\%CLSID%\\Control", nullptr, nullptr},
    {"CLSID\\%CLSID%\\ToolboxBitmap32", nullptr, "%MODULE%, 102"},
    {"CLSID\\%CLSID%\\MiscStatus", nullptr, "0"},
    {"CLSID\\%CLSID%\\MiscStatus\\1", nullptr, "%OLEMISC%"},
    {"CLSID\\%CLSID%\\TypeLib", nullptr, "%LIBID%"},
    {"CLSID\\%CLSID%\\Version", nullptr, "1.0"},
};

// The only timer id in use. OnDraw kills the timer and sets it again under this id, so the period
// changes without a second timer being added.
constexpr UINT_PTR kTimerId = 1;
// The period before this control's engine starts. Each tick invalidates the window, so a paint
// (and maybe a loading frame or the engine start) follows about every 200 ms.
constexpr UINT kLoadingPeriodMs = 200;
// The period once this control's engine has started. Each tick asks the manager for one frame.
constexpr UINT kEnginePeriodMs = 10;
// OnDraw draws a loading frame only when more than this much ProcessClock time has passed since
// the last frame. Paints that come closer together than this leave the window as it was.
constexpr uint32_t kFrameIntervalMs = 200;

// The message box text shown in OnCreate by a blocked control, just before it posts WM_CLOSE to
// the page's child windows.
constexpr wchar_t kBlockedText[] = L"您已经开启了一个Torvi3D浏览标签页，请新打开一个浏览器进行浏览. ";
constexpr wchar_t kBlockedCaption[] = L"Torvi3D Engine";

// Dispatch ids of the event methods called on the page. The first two go through AskPage, which
// waits for an answer; the third is fired from OnTimer for a deferred close.
enum EventId : DISPID { kGetCharacterName = 1, kRefreshMessage = 2, kOnExternClose = 3 };

// The engine manager is one per process and shared by every control in it. Its IsRunning is what
// FinalConstruct uses to block later controls.
EnginePluginManager& Manager() { return EnginePluginManager::Instance(); }

// A page's text; a null BSTR is empty.
std::wstring Text(BSTR text) { return text ? std::wstring(text, ::SysStringLen(text)) : std::wstring(); }

// The engine and manager calls below take narrow strings, so names and paths are converted to the
// ANSI code page here.
std::string Ansi(const std::wstring& text) { return kov::com::Narrow(text, CP_ACP); }

// The ATL reflection of a parent's notification: the message with the
// reflection offset removed goes to the default procedure.
bool IsReflected(UINT message) {
  // Only these reflected OCM_ codes are answered through DefWindowProcW. Any other message that
  // OnMessage does not list is returned as unhandled.
  switch (message) {
    case OCM_COMMAND:
    case OCM_NOTIFY:
    case OCM_PARENTNOTIFY:
    case OCM_DRAWITEM:
    case OCM_MEASUREITEM:
    case OCM_COMPAREITEM:
    case OCM_DELETEITEM:
    case OCM_VKEYTOITEM:
    case OCM_CHARTOITEM:
    case OCM_HSCROLL:
    case OCM_VSCROLL:
    case OCM_CTLCOLORBTN:
    case OCM_CTLCOLORDLG:
    case OCM_CTLCOLOREDIT:
    case OCM_CTLCOLORLISTBOX:
    case OCM_CTLCOLORMSGBOX:
    case OCM_CTLCOLORSCROLLBAR:
    case OCM_CTLCOLORSTATIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The class description shared by all instances: the class id, the default source event interface
// and the window class name, all passed to the Control base.
const kov::com::ControlClass CupDateCtrol::kClass =
    kov::com::StandardControlClass(&CLSID_upDateCtrol, &DIID__IupDateCtrolEvents, L"upDateCtrolWindow");

// The rows written under HKEY_CLASSES_ROOT at registration. Their %NAME% markers are filled in
// from RegistrySubstitutions.
std::span<const RegistryRow> CupDateCtrol::RegistryRows() { return kRegistry; }

// Takes the standard control markers from ControlSubstitutions and appends APPID, which the AppID
// rows of kRegistry and the AppID value under the class need.
kov::com::Substitutions CupDateCtrol::RegistrySubstitutions() {
  kov::com::Substitutions substitutions =
      kov::com::ControlSubstitutions(kov::scenehost::kClsid, kov::scenehost::kLibid, kov::com::kControlMiscStatus);
  substitutions.emplace_back("APPID", kov::com::Widen(kov::scenehost::kAppId));
  return substitutions;
}

// The shared run state is made once per control and handed by shared_ptr to each update thread. A
// thread that outlives the control therefore still has live state to write startRequest into.
CupDateCtrol::CupDateCtrol() : kov::com::Control(kClass), m_run(std::make_shared<UpdateRunShared>()) {}

// The window goes first, and then the thread handle is closed. Closing the handle does not stop a
// run that is still going; that run keeps its own reference to the shared state.
CupDateCtrol::~CupDateCtrol() {
  DestroyControlWindow();
  CloseUpdateThread();
}

HRESULT CupDateCtrol::FinalConstruct() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // Gives 1 only when GetVersionExW succeeds and reports a major version above 5: 6.0 gives 1,
  // while 5.1 or a failed call gives 0. The value is later passed to the run and to
  // LocalDataFolder.
  m_vistaOrLater = ::GetVersionExW(&version) && version.dwMajorVersion > 5 ? 1 : 0;
#pragma GCC diagnostic pop
  // Only one control of the process runs an engine.
  m_blocked = Manager().IsRunning() ? 1 : 0;
  // S_FALSE is a success code. The block itself is carried by m_blocked, which OnCreate,
  // OnMessage's WM_CHAR case and most script methods check.
  return m_blocked ? S_FALSE : S_OK;
}

// The table is built once, by the first call, into a function-local static that all instances
// share. The control's own three interfaces come first, then the base's control entries with
// IPersistPropertyBag dropped.
std::span<const InterfaceEntry> CupDateCtrol::InterfaceTable() const {
  static const std::vector<InterfaceEntry> table = [] {
    std::vector<InterfaceEntry> entries = {
        Entry<CupDateCtrol, IupDateCtrol>(IID_IupDateCtrol),
        Entry<CupDateCtrol, IDispatch>(IID_IDispatch),
        Entry<CupDateCtrol, ISupportErrorInfo>(IID_ISupportErrorInfo),
    };
    // The control persists through streams and storages, not property bags.
    for (const InterfaceEntry& entry : ControlEntries<CupDateCtrol>())
      if (!::IsEqualIID(*entry.iid, IID_IPersistPropertyBag)) entries.push_back(entry);
    return entries;
  }();
  return table;
}

std::span<const PersistedProperty> CupDateCtrol::PersistedProperties() const { return kProperties; }

// Only IupDateCtrol is reported as giving rich error information through ISupportErrorInfo.
std::span<const IID* const> CupDateCtrol::ErrorInfoInterfaces() const {
  static const IID* const interfaces[] = {&IID_IupDateCtrol};
  return interfaces;
}

// This is the manager's current engine, not necessarily one this control started. It is null until
// some engine is made current; the setters use it to decide between applying a value now and
// keeping it.
SceneEngine* CupDateCtrol::CurrentEngine() const { return Manager().CurrentEngine(); }

// Lets go of the handle only; the thread runs on and ends by itself. A null handle is skipped, and
// the id is cleared together with the handle.
void CupDateCtrol::CloseUpdateThread() {
  if (m_hUpdateThread) ::CloseHandle(m_hUpdateThread);
  m_hUpdateThread = nullptr;
  m_updateThreadId = 0;
}

// ---------------------------------------------------------------------------
// Window messages
// ---------------------------------------------------------------------------

bool CupDateCtrol::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  *result = 0;
  // Looked up once per message. It may be null, so every forwarding case checks both the engine
  // and the listener it uses.
  SceneEngine* engine = CurrentEngine();
  switch (message) {
    case WM_CREATE:
      OnCreate(result);
      return true;
    case WM_DESTROY:
      OnDestroy();
      return true;
    case WM_MOVE:
      if (engine && engine->m_windowListener) engine->m_windowListener->OnMoved();
      return true;
    case WM_SIZE:
      if (engine && engine->m_windowListener) engine->m_windowListener->OnResized();
      return true;
    case WM_SETFOCUS:
      if (engine && engine->m_windowListener) engine->m_windowListener->OnFocusGained();
      if (engine && engine->m_inputListener) engine->m_inputListener->OnInputFocus(0, 0);
      return true;
    case WM_KILLFOCUS:
      if (engine && engine->m_inputListener) engine->m_inputListener->OnInputFocusLost();
      return true;
    case WM_CHAR:
      // Characters are the only input that the m_blocked check holds back.
      if (!m_blocked && engine && engine->m_inputListener)
        engine->m_inputListener->OnChar(static_cast<int32_t>(wParam));
      return true;
    case WM_SETCURSOR:
      // Handled in every case: the class cursor is never applied.
      if (m_hideMouse) ::SetCursor(nullptr);
      return true;
    case WM_TIMER:
      OnTimer();
      return true;
    default:
      if (IsReflected(message)) {
        *result = ::DefWindowProcW(WindowHandle(), message - OCM__BASE, wParam, lParam);
        return true;
      }
      return false;
  }
}

// Makes the memory device context and starts the loading clock. It then finds the window through
// IOleWindow and, unless the control is blocked, installs the input hooks and the 200 ms timer.
void CupDateCtrol::OnCreate(LRESULT* result) {
  // Bitmap 250 is carried for the display and kept selected into a memory
  // device context while the window exists; it is 24 bits per pixel without
  // a colour table, so no palette is made for it.
  m_hBitmap = static_cast<HBITMAP>(
      ::LoadImageW(kov::com::Module::Instance(), MAKEINTRESOURCEW(IDB_SCENE), IMAGE_BITMAP, 0, 0, 0));
  // When the bitmap fails to load, no device context is made. OnDestroy checks each handle on its
  // own, so any of them may be null.
  if (m_hBitmap) {
    m_hBitmapDC = ::CreateCompatibleDC(nullptr);
    // The previous bitmap is kept so that OnDestroy can select it back before deleting the device
    // context and the bitmap.
    if (m_hBitmapDC) m_hOldBitmap = ::SelectObject(m_hBitmapDC, m_hBitmap);
  }
  // Starts the frame clock, so the first loading frame waits until the interval has passed.
  m_lastFrameTime = ProcessClock();

  kov::com::ComPtr<IOleWindow> self;
  HWND window = nullptr;
  // The handle comes through the control's own IOleWindow. If that fails, the result is 1 and no
  // hooks, timer or shared window are set.
  if (FAILED(InternalQueryInterface(IID_IOleWindow, self.PutVoid())) || FAILED(self->GetWindow(&window)) ||
      !window) {
    *result = 1;
    return;
  }
  m_hWndControl = window;
  // From now on, a run's message boxes are owned by this window, because MessageOwner prefers it
  // over the site window.
  m_run->SetControlWindow(window);

  // A blocked control gets no input hooks and no timer. StartRequest also refuses it, so it never
  // starts an engine.
  if (m_blocked) {
    ::MessageBoxW(nullptr, kBlockedText, kBlockedCaption, MB_OK);
    // Close the page's windows: each window up from the control that still
    // has a parent; the top-level window stays.
    for (HWND w = m_hWndControl; w && (::GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD); w = ::GetParent(w))
      ::PostMessageW(w, WM_CLOSE, 0, 0);
    return;
  }
  m_inputHooks = std::make_unique<InputHooks>(m_hWndControl);
  // SetTimer returns 0 on failure, and OnDestroy kills only a nonzero id.
  m_timerId = ::SetTimer(m_hWndControl, kTimerId, kLoadingPeriodMs, nullptr);
}

// The hooks go first. The engine is stopped and every plugin unloaded only when this control
// started it and it still runs, so a blocked control, or one that never started, leaves another
// control's engine alone.
void CupDateCtrol::OnDestroy() {
  m_inputHooks.reset();
  if (m_startedEngine && Manager().IsRunning()) {
    Manager().StopCurrentEngine();
    Manager().UnloadAll();
  }
  m_startedEngine = false;
  // The timer is killed before the window handle is cleared below, because KillTimer needs that
  // handle.
  if (m_timerId) ::KillTimer(m_hWndControl, m_timerId);
  m_timerId = 0;
  CloseUpdateThread();
  if (m_hBitmapDC) {
    ::SelectObject(m_hBitmapDC, m_hOldBitmap);
    ::DeleteDC(m_hBitmapDC);
  }
  if (m_hBitmap) ::DeleteObject(m_hBitmap);
  m_hBitmapDC = nullptr;
  m_hOldBitmap = nullptr;
  m_hBitmap = nullptr;
  // After this, a run's message boxes fall back to the site window, or to no owner.
  m_run->SetControlWindow(nullptr);
  m_hWndControl = nullptr;
}

// Each tick does one of three things, in this order: fire a pending close event, render one engine
// frame, or invalidate the window so that OnDraw runs.
void CupDateCtrol::OnTimer() {
  if (m_pendingClose) {
    VARIANT url;
    ::VariantInit(&url);
    url.vt = VT_BSTR;
    // The ANSI address becomes the BSTR argument. The pending value is cleared before the event
    // fires, so a close asked for during the event waits for the next tick.
    url.bstrVal = ::SysAllocString(kov::com::Widen(*m_pendingClose, CP_ACP).c_str());
    m_pendingClose.reset();
    if (ConnectionPoint* point = EventPoint()) {
      // One positional argument and no named ones.
      DISPPARAMS params{&url, nullptr, 1, 0};
      // The sinks are called in turn, stopping at the first one that fails. There is no result to
      // collect.
      point->InvokeEach(kOnExternClose, DISPATCH_METHOD, LOCALE_USER_DEFAULT, params,
                        ConnectionPoint::Until::kFirstFailure, nullptr);
    }
    ::VariantClear(&url);
    return;
  }
  // Only an engine this control started is rendered. Before that, the window is invalidated, which
  // leads to OnDraw.
  if (m_startedEngine && Manager().IsRunning()) {
    Manager().RenderFrame();
    return;
  }
  // FALSE leaves the background unerased; the loading frame fills the whole client area itself.
  if (m_hWndControl) ::InvalidateRect(m_hWndControl, nullptr, FALSE);
}

// ---------------------------------------------------------------------------
// Drawing and the engine start
// ---------------------------------------------------------------------------

void CupDateCtrol::OnDraw(HDC dc, const RECT&) {
  // Paints that come before OnCreate found its window, or after OnDestroy, draw nothing.
  if (!m_hWndControl) return;
  // A start the update run allowed comes first: a display that is due every
  // 200 ms would otherwise keep a start waiting for as long as the paints
  // come more than 200 ms apart.
  if (m_run->startRequest.load() == 1) {
    // The flag is cleared before the start, so a failed start is not retried on the next paint; a
    // new StartRequest is needed.
    m_run->startRequest.store(0);
    // By the time the flag is 1, the run has made its last check, so its handle is no longer kept.
    CloseUpdateThread();
    // On success, the same timer id is set again at 10 ms and OnTimer renders from then on. On
    // failure, the 200 ms timer and the loading frames go on.
    if (StartSceneEngine()) {
      ::KillTimer(m_hWndControl, m_timerId);
      m_timerId = ::SetTimer(m_hWndControl, kTimerId, kEnginePeriodMs, nullptr);
    }
    return;
  }
  // Example: last frame at 1000, a paint at 1150 draws nothing (150 is not over 200); a paint at
  // 1250 draws a frame and resets the clock to 1250. While any engine runs, nothing is drawn here.
  if (!Manager().IsRunning() && ProcessClock() - m_lastFrameTime > kFrameIntervalMs) DrawLoadingFrame(dc);
}

// Fills the client area white and centres the progress text on one line. When the progress says
// the bar is shown, it also draws a black outline and a fill laid out from the percentage.
void CupDateCtrol::DrawLoadingFrame(HDC dc) {
  // The clock is reset at the start of each frame, so the interval counts from frame to frame.
  m_lastFrameTime = ProcessClock();
  // The process-wide download callback's progress, which the run's URLDownloadToFileW call reports
  // into from the run's thread.
  const scenehost::DownloadProgress& progress = CCallback::Instance().Progress();
  RECT client;
  ::GetClientRect(m_hWndControl, &client);
  ::FillRect(dc, &client, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  ::SetTextColor(dc, RGB(0, 0, 0));
  const std::wstring text = progress.DisplayText();
  RECT textRect = client;
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textRect, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  // The layout is computed even when the bar is hidden; only the drawing depends on Bar().
  const scenehost::LoadingLayout layout =
      scenehost::LayoutLoadingBar({client.left, client.top, client.right, client.bottom}, progress.Percent());
  if (progress.Bar()) {
    const RECT outline{layout.outline.left, layout.outline.top, layout.outline.right, layout.outline.bottom};
    const RECT fill{layout.fill.left, layout.fill.top, layout.fill.right, layout.fill.bottom};
    // A stock brush needs no DeleteObject.
    const HBRUSH black = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
    ::FrameRect(dc, &outline, black);
    ::FillRect(dc, &fill, black);
  }
}

// Measures the client area, works out the folders, finds or loads the engine, applies the kept
// camera settings and starts it. It returns whether this control now runs the engine.
bool CupDateCtrol::StartSceneEngine() {
  EnginePluginManager& manager = Manager();
  // An engine that runs already (another control's) is left as it is: a
  // start could not succeed and must not take its callbacks over.
  if (manager.IsRunning()) return false;
  RECT client{};
  ::GetClientRect(m_hWndControl, &client);
  // Example: a client rectangle of 0,0,800,600 gives 800 by 600.
  const int32_t width = client.right - client.left, height = client.bottom - client.top;
  // Uses m_sceneName, which StartRequest required to be non-empty before any run was started.
  m_localDataFolder = scenehost::LocalDataFolder(SpecialFolder(CSIDL_LOCAL_APPDATA), m_vistaOrLater, m_sceneName);
  // The default engine folder is this library's own folder (its file name cut at the last
  // backslash). It stays in use when the manager already knows the engine.
  std::string engineFolder = Ansi(scenehost::CutAtLastBackslash(kov::com::Module::FileName()));

  SceneEngine* engine = manager.FindEngine(scenehost::kEngineName);
  // Otherwise the folder under Program Files becomes the engine folder and the current directory
  // before its library is loaded, and the lookup is tried again.
  if (!engine) {
    const std::wstring programFiles = SpecialFolder(CSIDL_PROGRAM_FILES);
    const std::wstring folder = scenehost::EngineFolder(programFiles);
    engineFolder = Ansi(folder);
    ::SetCurrentDirectoryW(folder.c_str());
    manager.LoadEngineLibrary(Ansi(scenehost::EngineLibraryPath(programFiles)));
    engine = manager.FindEngine(scenehost::kEngineName);
  }
  // Still not found: no engine is made current and the 200 ms timer stays.
  if (!engine) return false;
  manager.SetCurrentEngine(engine);
  // From here on, the engine calls back into this control through the EngineCallBack methods
  // below.
  engine->m_callBack = this;

  // These are the values the setters kept while no engine was current, or the defaults if they
  // were never set.
  engine->SetCameraPosition(m_cameraPosition[0], m_cameraPosition[1], m_cameraPosition[2]);
  engine->SetCameraOrientation(m_cameraOrientation[0], m_cameraOrientation[1], m_cameraOrientation[2],
                               m_cameraOrientation[3]);
  engine->SetCameraMoveSpeed(m_cameraMoveSpeed);
  // A value of zero or below means it was never set, so the engine keeps its own clip distance.
  if (m_nearClipDistance > 0.0f) engine->SetNearClipDistance(m_nearClipDistance);
  if (m_farClipDistance > 0.0f) engine->SetFarClipDistance(m_farClipDistance);
  engine->EnableCollision(m_collision);
  engine->SetBlockLoading(m_blockLoading);
  // Offline mode can only be switched on here; nothing switches it off.
  if (m_offline == 1) engine->SetOffLineMode();

  // The result decides whether OnTimer renders and whether OnDestroy stops the engine.
  m_startedEngine = manager.StartCurrentEngine(m_hWndControl, width, height, Ansi(m_serverSourceFolder),
                                               Ansi(m_localDataFolder), engineFolder);
  return m_startedEngine;
}

// ---------------------------------------------------------------------------
// IupDateCtrol
// ---------------------------------------------------------------------------

HRESULT CupDateCtrol::prepareScene(BSTR strSceneName) {
  const std::wstring name = Text(strSceneName);
  // A refused name leaves the previous one in place and returns S_FALSE. The name is later passed
  // to LocalDataFolder as one folder.
  if (!scenehost::WithinLengthLimit(name) || !scenehost::IsSingleFolderName(name)) return S_FALSE;
  m_sceneName = name;
  return S_OK;
}

HRESULT CupDateCtrol::setServerSourceFolder(BSTR serverSourceFolder) {
  const std::wstring folder = Text(serverSourceFolder);
  if (!scenehost::WithinLengthLimit(folder)) return S_FALSE;
  m_serverSourceFolder = folder;
  return S_OK;
}

// Only StartRequest reads this value, and it passes it to the run, which builds the updater's
// address from it.
HRESULT CupDateCtrol::setServerBaseFolder(BSTR strBaseFolder) {
  const std::wstring folder = Text(strBaseFolder);
  if (!scenehost::WithinLengthLimit(folder)) return S_FALSE;
  m_serverBaseFolder = folder;
  return S_OK;
}

// Both methods start the same run; neither starts the engine itself. The engine starts in OnDraw
// once the run, or offline mode, sets the flag.
HRESULT CupDateCtrol::startDownload() { return StartRequest(); }
HRESULT CupDateCtrol::startEngine() { return StartRequest(); }

HRESULT CupDateCtrol::StartRequest() {
  // The base folder, the source folder and the scene name must all be set. If any is missing, or
  // the control is blocked, the method returns S_FALSE with nothing started.
  if (m_serverBaseFolder.empty() || m_serverSourceFolder.empty() || m_sceneName.empty() || m_blocked)
    return S_FALSE;
  // Offline mode skips the update run: it sets the flag and asks for a redraw so that OnDraw
  // starts the engine, yet it still returns S_FALSE.
  if (m_offline) {
    m_run->startRequest.store(1);
    FireViewChange();
    return S_FALSE;
  }
  // A run's message box falls back on the container's window.
  HWND siteWindow = nullptr;
  kov::com::ComPtr<IOleInPlaceSite> site;
  // The site window becomes the fallback owner for a run's message box when the control's own
  // window is gone.
  if (ClientSite() && SUCCEEDED(ClientSite()->QueryInterface(IID_IOleInPlaceSite, site.PutVoid())) && site)
    site->GetWindow(&siteWindow);
  m_run->SetSiteWindow(siteWindow);
  // A run still going on keeps going; only its handle is let go.
  CloseUpdateThread();
  // The request copies the shared pointer, the base folder and the version flag, so the thread
  // never reads the control's fields.
  m_hUpdateThread = StartUpdateRun({m_run, m_serverBaseFolder, m_vistaOrLater == 1}, &m_updateThreadId);
  // Asks for a redraw, so the loading frame starts showing.
  FireViewChange();
  // S_OK only when the thread was created.
  return m_hUpdateThread ? S_OK : S_FALSE;
}

// With a current engine, the speed goes to it at once and is not stored, so a later start uses
// whatever was kept before. Without an engine, the speed is kept for StartSceneEngine.
HRESULT CupDateCtrol::setCameraMoveSpeed(double moveSpeed) {
  if (m_blocked) return S_FALSE;
  const float speed = static_cast<float>(moveSpeed);
  if (SceneEngine* engine = CurrentEngine())
    engine->SetCameraMoveSpeed(speed);
  else
    m_cameraMoveSpeed = speed;
  return S_OK;
}

HRESULT CupDateCtrol::setCameraPosition(double x, double y, double z) {
  if (m_blocked) return S_FALSE;
  // The doubles are narrowed to the floats the engine takes.
  const float p[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  if (SceneEngine* engine = CurrentEngine()) {
    engine->SetCameraPosition(p[0], p[1], p[2]);
  } else {
    for (int i = 0; i < 3; ++i) m_cameraPosition[i] = p[i];
  }
  return S_OK;
}

HRESULT CupDateCtrol::setCameraOrientation(double w, double x, double y, double z) {
  if (m_blocked) return S_FALSE;
  const float q[4] = {static_cast<float>(w), static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  if (SceneEngine* engine = CurrentEngine()) {
    engine->SetCameraOrientation(q[0], q[1], q[2], q[3]);
  } else {
    for (int i = 0; i < 4; ++i) m_cameraOrientation[i] = q[i];
  }
  return S_OK;
}

// The value is only stored. It takes effect at the next StartSceneEngine, not on an engine that is
// already running.
HRESULT CupDateCtrol::enableCollision() {
  if (m_blocked) return S_FALSE;
  m_collision = 1;
  return S_OK;
}

HRESULT CupDateCtrol::setFarClipDistance(float farClipDis) {
  if (m_blocked) return S_FALSE;
  if (SceneEngine* engine = CurrentEngine())
    engine->SetFarClipDistance(farClipDis);
  else
    m_farClipDistance = farClipDis;
  return S_OK;
}

HRESULT CupDateCtrol::setNearClipDistance(float nearClipDistance) {
  if (m_blocked) return S_FALSE;
  if (SceneEngine* engine = CurrentEngine())
    engine->SetNearClipDistance(nearClipDistance);
  else
    m_nearClipDistance = nearClipDistance;
  return S_OK;
}

// Like collision, this counts only at the next StartSceneEngine.
HRESULT CupDateCtrol::disableBlockLoading() {
  if (m_blocked) return S_FALSE;
  m_blockLoading = 0;
  return S_OK;
}

HRESULT CupDateCtrol::switchOverlayVis(BSTR overlayName) {
  const std::wstring name = Text(overlayName);
  // A refused name gives S_FALSE. Without an engine, the call does nothing but still returns S_OK.
  if (!scenehost::WithinLengthLimit(name) || m_blocked) return S_FALSE;
  if (SceneEngine* engine = CurrentEngine()) engine->SwitchOverlayVis(Ansi(name));
  return S_OK;
}

HRESULT CupDateCtrol::fireLuaEvent(BSTR eventName, BSTR argument) {
  const std::wstring name = Text(eventName), value = Text(argument);
  // Both strings must pass the length check before either is converted and passed on.
  if (!scenehost::WithinLengthLimit(name) || !scenehost::WithinLengthLimit(value) || m_blocked) return S_FALSE;
  if (SceneEngine* engine = CurrentEngine()) engine->FireLuaEvent(Ansi(name), Ansi(value));
  return S_OK;
}

HRESULT CupDateCtrol::get_stringVersion(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  // The version text is converted from ANSI and cut to at most 120 characters. When the result is
  // empty, *pVal is not written, so the caller's value stays.
  const std::wstring text = kov::com::Widen(scenehost::kRequiredVersionText, CP_ACP).substr(0, 120);
  if (text.empty()) return S_OK;  // not convertible: left as it was
  *pVal = ::SysAllocString(text.c_str());
  return S_OK;
}

// The mode is applied now and also stored, so an engine started later gets it too, and
// StartRequest then skips the update run.
HRESULT CupDateCtrol::setOffLineMode() {
  if (m_blocked) return S_FALSE;
  if (SceneEngine* engine = CurrentEngine()) engine->SetOffLineMode();
  m_offline = 1;
  return S_OK;
}

HRESULT CupDateCtrol::hideSystemMouse() {
  if (m_blocked) return S_FALSE;
  // Takes effect at the next WM_SETCURSOR. The engine can undo it through ShowSystemMouse.
  m_hideMouse = 1;
  return S_OK;
}

namespace {

// The part index runs from 0 to 3 into kRequiredVersion, and each part is truncated to SHORT.
HRESULT VersionPart(SHORT* pVal, size_t part) {
  if (!pVal) return E_POINTER;
  *pVal = static_cast<SHORT>(scenehost::kRequiredVersion[part]);
  return S_OK;
}

}  // namespace

HRESULT CupDateCtrol::get_version1(SHORT* pVal) { return VersionPart(pVal, 0); }
HRESULT CupDateCtrol::get_version2(SHORT* pVal) { return VersionPart(pVal, 1); }
HRESULT CupDateCtrol::get_version3(SHORT* pVal) { return VersionPart(pVal, 2); }
HRESULT CupDateCtrol::get_version4(SHORT* pVal) { return VersionPart(pVal, 3); }

// ---------------------------------------------------------------------------
// EngineCallBack
// ---------------------------------------------------------------------------

std::wstring CupDateCtrol::AskPage(DISPID id, const VARIANT& argument) {
  // Returns empty when there is no connection point, when no sink answered, or when the answer is
  // not a non-null BSTR.
  ConnectionPoint* point = EventPoint();
  if (!point) return {};
  // The argument is only read by the sinks. DISPPARAMS holds a non-const pointer, hence the
  // const_cast.
  DISPPARAMS params{const_cast<VARIANT*>(&argument), nullptr, 1, 0};
  kov::com::Variant answer;
  // Sinks are called until one succeeds, and that sink's result is the answer.
  point->InvokeEach(id, DISPATCH_METHOD, LOCALE_USER_DEFAULT, params, ConnectionPoint::Until::kFirstSuccess, &answer);
  if (answer.vt != VT_BSTR || !answer.bstrVal) return {};
  return std::wstring(answer.bstrVal, ::SysStringLen(answer.bstrVal));
}

std::wstring CupDateCtrol::GetCharacterName(uint32_t id) {
  VARIANT argument;
  ::VariantInit(&argument);
  argument.vt = VT_UI4;
  // A VT_UI4 variant owns no resources, so it needs no VariantClear.
  argument.ulVal = id;
  return AskPage(kGetCharacterName, argument);
}

std::wstring CupDateCtrol::RefreshMessage(uint32_t messageTime) {
  // Sent as a 32-bit float, whatever the event declares.
  VARIANT argument;
  ::VariantInit(&argument);
  argument.vt = VT_R4;
  // Example: 1500 is sent as 1500.0f.
  argument.fltVal = static_cast<float>(messageTime);
  return AskPage(kRefreshMessage, argument);
}

// Only the latest address is kept: a second call before the tick replaces the first one. The
// method always returns true.
bool CupDateCtrol::ExternClose(const std::string& address) {
  // Fired at the next timer tick, outside the engine's call.
  m_pendingClose = address;
  return true;
}

void CupDateCtrol::ShowSystemMouse(bool visible) {
  if (m_blocked) return;
  // The new state is applied at the next WM_SETCURSOR.
  m_hideMouse = visible ? 0 : 1;
}

void CupDateCtrol::SetCursorType(int32_t type) {
  if (m_blocked) return;
  LPCWSTR shape = nullptr;
  // Types 1 to 3 choose a system cursor and apply it at once. Any other type clears m_cursor and
  // leaves the cursor that is showing as it is.
  switch (type) {
    case 1:
      shape = MAKEINTRESOURCEW(32512);  // IDC_ARROW
      break;
    case 2:
      shape = MAKEINTRESOURCEW(32649);  // IDC_HAND
      break;
    case 3:
      shape = MAKEINTRESOURCEW(32514);  // IDC_WAIT
      break;
    default:
      m_cursor = nullptr;
      return;
  }
  // With a null instance, LoadCursorW returns a shared system cursor, which needs no
  // DestroyCursor.
  m_cursor = ::LoadCursorW(nullptr, shape);
  ::SetCursor(m_cursor);
}
