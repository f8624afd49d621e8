/*
 * Implements the common machinery of a windowed ActiveX control, customised by a subclass through
 * OnMessage, OnDraw, PersistedProperties and ControlDispatch. A container gives a client site
 * (directly or through QuickActivate). DoVerb then runs InPlaceActivate, which asks that site for
 * an in-place site and creates the child window, and can go on to UI activation. inPlaceActive_,
 * uiActive_ and hwnd_ track that state, and InPlaceDeactivate undoes it in reverse order.
 * Properties are saved and loaded in the order of PersistedProperties, through a stream, a
 * storage's "Contents" stream or a property bag. Events and property-change notices go out through
 * two connection points.
 */
#include "kov/com/control.h"

#include <mutex>
#include <string>
#include <vector>

#include "kov/com/typelib.h"

namespace kov::com {
namespace {

// A new control's extent: 2 x 2 inches in HIMETRIC.
constexpr LONG kDefaultExtent = 2 * 2540;

// Guards g_classes, which all controls of the module share, across registration and
// unregistration.
std::mutex g_classesLock;
// Only classes registered by RegisterWindowClass are recorded, so UnregisterWindowClasses leaves
// alone any class that already existed.
std::vector<std::wstring> g_classes;

// A short read becomes STG_E_READFAULT, so callers may treat success as a complete read: for
// example, 2 of 4 bytes read fails.
HRESULT ReadAll(IStream* stream, void* data, ULONG size) {
  ULONG done = 0;
  const HRESULT hr = stream->Read(data, size, &done);
  if (FAILED(hr)) return hr;
  return done == size ? S_OK : STG_E_READFAULT;
}

HRESULT WriteAll(IStream* stream, const void* data, ULONG size) {
  ULONG done = 0;
  const HRESULT hr = stream->Write(data, size, &done);
  if (FAILED(hr)) return hr;
  return done == size ? S_OK : STG_E_WRITEFAULT;
}

// The size of a value of the type in the persisted stream (BSTR: its
// length field; the text follows).
ULONG FixedSize(VARTYPE type) {
  // A result of 0 marks a type that cannot be persisted: Load and Save fail with E_FAIL on it. The
  // 4 for VT_BSTR is the ULONG byte count written before the text.
  switch (type) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_BSTR:
      return 4;
    case VT_R8:
    case VT_I8:
    case VT_UI8:
      return 8;
    default:
      return 0;
  }
}

}  // namespace

// propertyNotify_ always exists; events_ only when the class names a default source interface. The
// initial extent is 5080 HIMETRIC units in each direction.
Control::Control(const ControlClass& info)
    : info_(info), propertyNotify_(static_cast<IConnectionPointContainer*>(this), IID_IPropertyNotifySink) {
  extent_.cx = kDefaultExtent;
  extent_.cy = kDefaultExtent;
  if (info.defaultSource)
    events_ = std::make_unique<ConnectionPoint>(static_cast<IConnectionPointContainer*>(this), *info.defaultSource);
}

// With the user data zeroed, WindowProcedure finds no object and passes each message of the
// destruction to DefWindowProcW.
Control::~Control() {
  // The class's handlers are gone by now: the window ends without them.
  if (hwnd_) {
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
    hwnd_ = nullptr;
  }
}

// Deactivation runs first, while the client site and in-place site are still held, so the
// container hears OnUIDeactivate and OnInPlaceDeactivate. The site and sink references are dropped
// only after that.
void Control::FinalRelease() {
  // The window's destruction still reaches the whole object.
  InPlaceDeactivate();
  // InPlaceDeactivate returns early when the control is not in-place active, so any remaining
  // window is destroyed here.
  DestroyControlWindow();
  clientSite_.Reset();
  viewSink_.Reset();
  oleAdvise_.Reset();
  dataAdvise_.Reset();
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------

bool Control::RegisterWindowClass() {
  std::lock_guard<std::mutex> lock(g_classesLock);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  // A class that already exists in this module is taken as it is and is not recorded for
  // unregistration.
  if (::GetClassInfoExW(Module::Instance(), info_.windowClass, &existing)) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = info_.classStyle;
  wc.lpfnWndProc = &Control::WindowProcedure;
  wc.hInstance = Module::Instance();
  wc.hCursor = ::LoadCursorW(nullptr, info_.cursor);
  // info_.background holds a system colour index plus one, the form that hbrBackground accepts;
  // Draw subtracts the one again for GetSysColorBrush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(info_.background));
  wc.lpszClassName = info_.windowClass;
  // A class that appears between the check and the registration counts as success but is not
  // recorded.
  if (!::RegisterClassExW(&wc)) return ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  g_classes.emplace_back(info_.windowClass);
  return true;
}

void Control::UnregisterWindowClasses() {
  std::lock_guard<std::mutex> lock(g_classesLock);
  // UnregisterClassW refuses a class that still has windows. The result is ignored, and the list
  // is emptied either way.
  for (const std::wstring& name : g_classes) ::UnregisterClassW(name.c_str(), Module::Instance());
  g_classes.clear();
}

LRESULT CALLBACK Control::WindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Control* self = nullptr;
  // WM_NCCREATE is the first message that carries the lpCreateParams pointer passed to
  // CreateWindowExW. Messages before it find no object and go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    self = static_cast<Control*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    // hwnd_ is set this early so handlers of WM_NCCREATE and WM_CREATE can already use it.
    self->hwnd_ = hwnd;
  } else {
    self = reinterpret_cast<Control*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (!self) return ::DefWindowProcW(hwnd, message, wParam, lParam);
  // A handler may let the page release the control: it lives until the
  // message has been handled.
  IUnknown* keep = self->InnerUnknown();
  keep->AddRef();
  const LRESULT result = self->HandleMessage(message, wParam, lParam);
  keep->Release();
  return result;
}

LRESULT Control::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // A local copy, because WM_NCDESTROY clears hwnd_ and DefWindowProcW still needs the handle
  // afterwards.
  const HWND hwnd = hwnd_;
  LRESULT result = 0;
  // The subclass sees every message first; the cases below run only for messages it did not
  // handle.
  bool handled = OnMessage(message, wParam, lParam, &result);
  if (!handled) {
    switch (message) {
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(hwnd, &ps);
        RECT client;
        ::GetClientRect(hwnd, &client);
        // OnDraw gets the whole client rectangle; the background is left to the class brush
        // through DefWindowProcW.
        OnDraw(dc, client);
        ::EndPaint(hwnd, &ps);
        handled = true;
        break;
      }
      case WM_MOUSEACTIVATE:
        // A click UI-activates the control. handled stays false, so DefWindowProcW still chooses
        // the activation result.
        if (!uiActive_) InPlaceActivate(OLEIVERB_UIACTIVATE);
        break;
      case WM_SETFOCUS:
      case WM_KILLFOCUS: {
        ComPtr<IOleControlSite> site;
        // The control site, when the client site offers one, is told of every gain and loss of
        // focus.
        if (clientSite_ && SUCCEEDED(clientSite_.As(IID_IOleControlSite, &site)) && site)
          site->OnFocus(message == WM_SETFOCUS);
        if (message == WM_SETFOCUS && inPlaceActive_ && !uiActive_) InPlaceActivate(OLEIVERB_UIACTIVATE);
        break;
      }
      default:
        break;
    }
  }
  // WM_NCDESTROY is the window's last message, so after it no later message can reach this object,
  // and hwnd_ being null means "no window" everywhere else.
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    hwnd_ = nullptr;
  }
  return handled ? result : ::DefWindowProcW(hwnd, message, wParam, lParam);
}

void Control::DestroyControlWindow() {
  // hwnd_ is not cleared here: DestroyWindow sends WM_NCDESTROY, and HandleMessage clears it then.
  if (hwnd_) ::DestroyWindow(hwnd_);
}

// ---------------------------------------------------------------------------
// Activation
// ---------------------------------------------------------------------------

HRESULT Control::InPlaceActivate(LONG verb, const RECT* position) {
  // Without a client site there is nothing to activate in, which is not an error.
  if (!clientSite_) return S_OK;
  if (!inPlaceSite_ && (FAILED(clientSite_.As(IID_IOleInPlaceSite, &inPlaceSite_)) || !inPlaceSite_)) return E_FAIL;
  // A local reference keeps the site alive through its callbacks, even if one of them deactivates
  // the control and InPlaceDeactivate moves inPlaceSite_ out.
  ComPtr<IOleInPlaceSite> site = inPlaceSite_;
  if (!inPlaceActive_) {
    // CanInPlaceActivate refuses with S_FALSE, so anything but S_OK counts as a refusal.
    if (site->CanInPlaceActivate() != S_OK) return E_FAIL;
    inPlaceActive_ = true;
    ComPtr<IOleInPlaceSiteEx> siteEx;
    BOOL noRedraw = FALSE;
    // The extended notification is preferred when the site offers it; the noRedraw answer is not
    // used.
    if (SUCCEEDED(site.As(IID_IOleInPlaceSiteEx, &siteEx)) && siteEx)
      siteEx->OnInPlaceActivateEx(&noRedraw, 0);
    else
      site->OnInPlaceActivate();
  }
  // The window is created only once per activation; a later call with it in place only
  // UI-activates and shows it.
  if (!hwnd_) {
    HWND parent = nullptr;
    if (FAILED(site->GetWindow(&parent)) || !parent) return E_FAIL;
    RECT pos{}, clip{};
    OLEINPLACEFRAMEINFO frameInfo{};
    frameInfo.cb = sizeof frameInfo;
    // Reset before Put, so a second activation after deactivation does not overwrite live
    // references.
    frame_.Reset();
    uiWindow_.Reset();
    if (FAILED(site->GetWindowContext(frame_.Put(), uiWindow_.Put(), &pos, &clip, &frameInfo))) return E_FAIL;
    // A position passed to DoVerb takes the place of the one the site reports.
    if (position) pos = *position;
    position_ = pos;
    if (!RegisterWindowClass()) return HRESULT_FROM_WIN32(::GetLastError());
    // WM_CREATE runs inside: hwnd_ is set from WM_NCCREATE on.
    HWND hwnd = ::CreateWindowExW(0, info_.windowClass, L"", info_.windowStyle, pos.left, pos.top,
                                  pos.right - pos.left, pos.bottom - pos.top, parent, nullptr, Module::Instance(),
                                  this);
    if (!hwnd) return E_FAIL;
    // hwnd_ is set only if WM_NCCREATE reached WindowProcedure; the call then applies the clip
    // region the site reported.
    if (hwnd_) SetObjectRects(&pos, &clip);
  }
  if (verb == OLEIVERB_UIACTIVATE) UIActivate();
  // SW_SHOWNA shows the window without activating it, so the container's focus is not disturbed.
  if (hwnd_ && verb != OLEIVERB_HIDE) ::ShowWindow(hwnd_, SW_SHOWNA);
  return S_OK;
}

HRESULT Control::UIActivate() {
  // UI activation needs the in-place site, so it works only after InPlaceActivate has found one.
  if (uiActive_ || !inPlaceSite_) return S_OK;
  uiActive_ = true;
  ComPtr<IOleInPlaceSite> site = inPlaceSite_;
  site->OnUIActivate();
  // Focus moves only if neither the window nor one of its children already has it, so a focused
  // child keeps it.
  if (hwnd_ && !::IsChild(hwnd_, ::GetFocus()) && ::GetFocus() != hwnd_) ::SetFocus(hwnd_);
  IOleInPlaceActiveObject* active = this;
  // The frame and the document window learn of the active object, which is how
  // TranslateAccelerator and the other IOleInPlaceActiveObject calls reach this control.
  if (frame_) frame_->SetActiveObject(active, nullptr);
  if (uiWindow_) uiWindow_->SetActiveObject(active, nullptr);
  // A null border request tells the frame and window that the control needs no toolbar space.
  if (frame_) frame_->SetBorderSpace(nullptr);
  if (uiWindow_) uiWindow_->SetBorderSpace(nullptr);
  return S_OK;
}

HRESULT Control::UIDeactivate() {
  if (!uiActive_) return S_OK;
  uiActive_ = false;
  if (uiWindow_) uiWindow_->SetActiveObject(nullptr, nullptr);
  if (frame_) frame_->SetActiveObject(nullptr, nullptr);
  ComPtr<IOleInPlaceSite> site = inPlaceSite_;
  // FALSE: there is no undo state to keep.
  if (site) site->OnUIDeactivate(FALSE);
  return S_OK;
}

HRESULT Control::InPlaceDeactivate() {
  if (!inPlaceActive_) return S_OK;
  // UI deactivation comes first, so the frame and window drop their active object before the
  // window they refer to is destroyed.
  UIDeactivate();
  inPlaceActive_ = false;
  DestroyControlWindow();
  // Moving the site out empties inPlaceSite_, so the next activation asks the client site again.
  ComPtr<IOleInPlaceSite> site = std::move(inPlaceSite_);
  frame_.Reset();
  uiWindow_.Reset();
  if (site) site->OnInPlaceDeactivate();
  return S_OK;
}

HRESULT Control::SetObjectRects(LPCRECT position, LPCRECT clip) {
  if (!position) return E_POINTER;
  // position_ is kept even without a window, because Draw uses it when the container gives no
  // bounds.
  position_ = *position;
  if (!hwnd_) return S_OK;
  ::SetWindowPos(hwnd_, nullptr, position->left, position->top, position->right - position->left,
                 position->bottom - position->top, SWP_NOZORDER | SWP_NOACTIVATE);
  if (clip) {
    // Only the part inside the clipping rectangle shows.
    RECT visible;
    if (!::IntersectRect(&visible, position, clip)) ::SetRectEmpty(&visible);
    // Worked example: position {10,10,110,60} and clip {0,0,60,100} give visible {10,10,60,60},
    // which becomes {0,0,50,50} in window coordinates. When the whole position is visible, any
    // region is removed.
    if (::EqualRect(&visible, position)) {
      ::SetWindowRgn(hwnd_, nullptr, TRUE);
    } else {
      ::OffsetRect(&visible, -position->left, -position->top);
      ::SetWindowRgn(hwnd_, ::CreateRectRgnIndirect(&visible), TRUE);  // the window owns the region
    }
  }
  return S_OK;
}

HRESULT Control::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = hwnd_;
  // Without a window, *window is null and the call fails.
  return hwnd_ ? S_OK : E_FAIL;
}

HRESULT Control::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }
HRESULT Control::ReactivateAndUndo() { return E_NOTIMPL; }
// Windowed only: no message reaches the control through its container.
HRESULT Control::OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT*) { return S_FALSE; }
HRESULT Control::GetDropTarget(IDropTarget** target) {
  if (target) *target = nullptr;
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// IOleInPlaceActiveObject, IOleControl
// ---------------------------------------------------------------------------

HRESULT Control::TranslateAccelerator(LPMSG) { return S_FALSE; }
HRESULT Control::OnFrameWindowActivate(BOOL) { return S_OK; }
HRESULT Control::OnDocWindowActivate(BOOL) { return S_OK; }
HRESULT Control::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
HRESULT Control::EnableModeless(BOOL) { return S_OK; }

HRESULT Control::GetControlInfo(CONTROLINFO* info) {
  if (!info) return E_POINTER;
  // No mnemonics.
  info->cb = sizeof *info;
  info->hAccel = nullptr;
  info->cAccel = 0;
  info->dwFlags = 0;
  return S_OK;
}

HRESULT Control::OnMnemonic(MSG*) { return E_NOTIMPL; }
HRESULT Control::OnAmbientPropertyChange(DISPID) { return S_OK; }

HRESULT Control::FreezeEvents(BOOL freeze) {
  // A nesting count: each freeze adds one, each unfreeze subtracts one but never below zero. Two
  // freezes followed by three unfreezes leave 0.
  frozenEvents_ += freeze ? 1 : (frozenEvents_ > 0 ? -1 : 0);
  return S_OK;
}

// ---------------------------------------------------------------------------
// IOleObject
// ---------------------------------------------------------------------------

HRESULT Control::SetClientSite(IOleClientSite* site) {
  // Replacing or clearing the site does not deactivate the control.
  clientSite_ = site;
  return S_OK;
}

HRESULT Control::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  *site = clientSite_.Get();
  if (*site) (*site)->AddRef();
  return S_OK;
}

HRESULT Control::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

HRESULT Control::Close(DWORD saveOption) {
  InPlaceDeactivate();
  // OLECLOSE_PROMPTSAVE saves without asking; OLECLOSE_NOSAVE never saves.
  if (dirty_ && clientSite_ && (saveOption == OLECLOSE_SAVEIFDIRTY || saveOption == OLECLOSE_PROMPTSAVE)) {
    clientSite_->SaveObject();
  }
  // Advise sinks learn of the close only after deactivation and any save.
  if (oleAdvise_) oleAdvise_->SendOnClose();
  return S_OK;
}

HRESULT Control::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }
HRESULT Control::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
  if (moniker) *moniker = nullptr;
  return E_NOTIMPL;
}
HRESULT Control::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }
HRESULT Control::GetClipboardData(DWORD, IDataObject** data) {
  if (data) *data = nullptr;
  return E_NOTIMPL;
}

HRESULT Control::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND, LPCRECT position) {
  // The site passed with the verb is used only if none was set before.
  if (!clientSite_ && site) SetClientSite(site);
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
      return InPlaceActivate(OLEIVERB_INPLACEACTIVATE, position);
    case OLEIVERB_UIACTIVATE:
      return InPlaceActivate(OLEIVERB_UIACTIVATE, position);
    case OLEIVERB_HIDE:
      UIDeactivate();
      if (hwnd_) ::ShowWindow(hwnd_, SW_HIDE);
      return S_OK;
    default:
      // OLEIVERB_PRIMARY is 0, so any positive verb is unknown and gets OLEOBJ_S_INVALIDVERB; any
      // other negative verb, such as -7, gets E_NOTIMPL.
      return verb < 0 ? E_NOTIMPL : OLEOBJ_S_INVALIDVERB;
  }
}

// The verbs and user type names come from the class's registry entries, read by the OLE helpers.
HRESULT Control::EnumVerbs(IEnumOLEVERB** verbs) { return ::OleRegEnumVerbs(*info_.clsid, verbs); }
HRESULT Control::Update() { return S_OK; }
HRESULT Control::IsUpToDate() { return S_OK; }

HRESULT Control::GetUserClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = *info_.clsid;
  return S_OK;
}

HRESULT Control::GetUserType(DWORD form, LPOLESTR* name) { return ::OleRegGetUserType(*info_.clsid, form, name); }

HRESULT Control::SetExtent(DWORD aspect, SIZEL* size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!size) return E_POINTER;
  // Setting the same size again changes nothing. A new size marks the control dirty and redraws
  // it.
  if (size->cx != extent_.cx || size->cy != extent_.cy) {
    extent_ = *size;
    dirty_ = true;
    ViewChanged();
  }
  return S_OK;
}

HRESULT Control::GetExtent(DWORD aspect, SIZEL* size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!size) return E_POINTER;
  *size = extent_;
  return S_OK;
}

HRESULT Control::Advise(IAdviseSink* sink, DWORD* connection) {
  // The advise holder is created on the first Advise, so Unadvise or EnumAdvise before that finds
  // none.
  if (!oleAdvise_) {
    HRESULT hr = ::CreateOleAdviseHolder(oleAdvise_.Put());
    if (FAILED(hr)) return hr;
  }
  return oleAdvise_->Advise(sink, connection);
}

HRESULT Control::Unadvise(DWORD connection) {
  return oleAdvise_ ? oleAdvise_->Unadvise(connection) : OLE_E_NOCONNECTION;
}

HRESULT Control::EnumAdvise(IEnumSTATDATA** advise) {
  if (!advise) return E_POINTER;
  *advise = nullptr;
  return oleAdvise_ ? oleAdvise_->EnumAdvise(advise) : E_FAIL;
}

HRESULT Control::GetMiscStatus(DWORD aspect, DWORD* status) {
  if (!status) return E_POINTER;
  *status = aspect == DVASPECT_CONTENT ? info_.miscStatus : 0;
  return S_OK;
}

HRESULT Control::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// ---------------------------------------------------------------------------
// Views
// ---------------------------------------------------------------------------

void Control::ViewChanged() {
  // Tells both the view sink and the window; FireViewChange below tells only one of them.
  if (viewSink_) viewSink_->OnViewChange(DVASPECT_CONTENT, -1);
  if (hwnd_) ::InvalidateRect(hwnd_, nullptr, TRUE);
}

void Control::FireViewChange() {
  // Active in place, the window repaints itself; otherwise the container redraws from the view
  // sink's notice. The -1 index means the whole view.
  if (inPlaceActive_ && hwnd_)
    ::InvalidateRect(hwnd_, nullptr, TRUE);
  else if (viewSink_)
    viewSink_->OnViewChange(DVASPECT_CONTENT, -1);
}

HRESULT Control::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC drawDc, LPCRECTL bounds, LPCRECTL,
                      BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!drawDc) return E_INVALIDARG;
  RECT rect = position_;
  // Container bounds are in the drawing DC's units; without them the control draws at its last
  // in-place position.
  if (bounds) rect = RECT{bounds->left, bounds->top, bounds->right, bounds->bottom};
  ::FillRect(drawDc, &rect, ::GetSysColorBrush(info_.background - 1));
  OnDraw(drawDc, rect);
  return S_OK;
}

HRESULT Control::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** palette) {
  if (palette) *palette = nullptr;
  return E_NOTIMPL;
}
HRESULT Control::Freeze(DWORD, LONG, void*, DWORD*) { return E_NOTIMPL; }
HRESULT Control::Unfreeze(DWORD) { return E_NOTIMPL; }

HRESULT Control::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
  // One view sink at a time: a new call replaces the old sink. The aspects are only recorded, and
  // notices always name DVASPECT_CONTENT.
  viewSink_ = sink;
  viewAspects_ = aspects;
  viewFlags_ = flags;
  // ADVF_PRIMEFIRST asks for a notice at once, before any change.
  if (sink && (flags & ADVF_PRIMEFIRST)) sink->OnViewChange(DVASPECT_CONTENT, -1);
  return S_OK;
}

HRESULT Control::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
  if (aspects) *aspects = viewAspects_;
  if (flags) *flags = viewFlags_;
  if (sink) {
    *sink = viewSink_.Get();
    if (*sink) (*sink)->AddRef();
  }
  return S_OK;
}

HRESULT Control::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) { return GetExtent(aspect, size); }

HRESULT Control::GetRect(DWORD aspect, LPRECTL rect) {
  if (!rect) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *rect = RECTL{position_.left, position_.top, position_.right, position_.bottom};
  return S_OK;
}

HRESULT Control::GetViewStatus(DWORD* status) {
  if (!status) return E_POINTER;
  // The class brush fills the whole area.
  *status = VIEWSTATUS_SOLIDBKGND | VIEWSTATUS_OPAQUE;
  return S_OK;
}

HRESULT Control::QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT point, LONG, DWORD* result) {
  if (!bounds || !result) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *result = ::PtInRect(bounds, point) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
  return S_OK;
}

HRESULT Control::QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT rect, LONG, DWORD* result) {
  if (!bounds || !rect || !result) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  RECT common;
  *result = ::IntersectRect(&common, bounds, rect) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
  return S_OK;
}

HRESULT Control::GetNaturalExtent(DWORD, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO*, LPSIZEL) { return E_NOTIMPL; }

// ---------------------------------------------------------------------------
// Persistence
// ---------------------------------------------------------------------------

HRESULT Control::GetProperty(const PersistedProperty& property, VARIANT* value) {
  ::VariantClear(value);
  switch (property.source) {
    case PersistedProperty::Source::kExtentX:
    case PersistedProperty::Source::kExtentY:
      value->vt = VT_UI4;
      // Extents are LONGs read out as VT_UI4; the conversion at the end turns them into the
      // declared type.
      value->ulVal = static_cast<ULONG>(property.source == PersistedProperty::Source::kExtentX ? extent_.cx : extent_.cy);
      break;
    case PersistedProperty::Source::kDispatch: {
      DISPPARAMS none{};
      // A dispatch property is read through the control's own IDispatch, as a property get with no
      // arguments.
      HRESULT hr = ControlDispatch()->Invoke(property.dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                             &none, value, nullptr, nullptr);
      if (FAILED(hr)) return hr;
      break;
    }
  }
  // Conversion happens in place, so the stream and the bag always get the declared type when it
  // succeeds. For example, a VT_UI4 extent declared VT_I4 becomes VT_I4.
  return value->vt == property.type ? S_OK : ::VariantChangeType(value, value, 0, property.type);
}

HRESULT Control::PutProperty(const PersistedProperty& property, VARIANT* value) {
  // Converting first lets a property bag's text, such as a BSTR "5080", arrive as the declared
  // number.
  if (value->vt != property.type) {
    HRESULT hr = ::VariantChangeType(value, value, 0, property.type);
    if (FAILED(hr)) return hr;
  }
  switch (property.source) {
    case PersistedProperty::Source::kExtentX:
    case PersistedProperty::Source::kExtentY: {
      Variant number;
      HRESULT hr = ::VariantChangeType(&number, value, 0, VT_I4);
      if (FAILED(hr)) return hr;
      (property.source == PersistedProperty::Source::kExtentX ? extent_.cx : extent_.cy) = number.lVal;
      return S_OK;
    }
    case PersistedProperty::Source::kDispatch: {
      DISPID named = DISPID_PROPERTYPUT;
      // IDispatch needs the single argument of a property put to be named DISPID_PROPERTYPUT.
      DISPPARAMS params{value, &named, 1, 1};
      return ControlDispatch()->Invoke(property.dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params,
                                       nullptr, nullptr, nullptr);
    }
  }
  // Reached only for a source this switch does not know.
  return E_UNEXPECTED;
}

HRESULT Control::GetClassID(CLSID* clsid) { return GetUserClassID(clsid); }
HRESULT Control::IsDirty() { return dirty_ ? S_OK : S_FALSE; }

// Stream layout: a DWORD format tag, then each persisted property in PersistedProperties order, as
// a VARTYPE (2 bytes) followed by FixedSize bytes. A BSTR has a ULONG byte count followed by its
// text. For example, a VT_I4 takes 6 bytes and the BSTR "ab" takes 10.
HRESULT Control::Load(LPSTREAM stream) {
  if (!stream) return E_POINTER;
  DWORD format = 0;
  HRESULT hr = ReadAll(stream, &format, sizeof format);
  if (FAILED(hr)) return hr;
  // A stream in another format is refused before any property is touched.
  if (format != kStreamFormat) return E_FAIL;
  for (const PersistedProperty& property : PersistedProperties()) {
    VARTYPE type = VT_EMPTY;
    if (FAILED(hr = ReadAll(stream, &type, sizeof type))) return hr;
    const ULONG size = FixedSize(type);
    if (size == 0) return E_FAIL;
    Variant value;
    if (type == VT_BSTR) {
      ULONG bytes = 0;
      if (FAILED(hr = ReadAll(stream, &bytes, sizeof bytes))) return hr;
      // An odd byte count cannot be UTF-16, and the 16 MiB limit is checked before anything is
      // allocated.
      if (bytes % sizeof(OLECHAR) != 0 || bytes > (1u << 24)) return E_FAIL;
      // With a null source the string is allocated but not filled; the read below fills it.
      value.bstrVal = ::SysAllocStringByteLen(nullptr, bytes);
      if (!value.bstrVal) return E_OUTOFMEMORY;
      value.vt = VT_BSTR;
      if (FAILED(hr = ReadAll(stream, value.bstrVal, bytes))) return hr;
    } else {
      value.vt = type;
      // The bytes land at the start of the union, which on little-endian Windows is where each
      // smaller member lives.
      if (FAILED(hr = ReadAll(stream, &value.llVal, size))) return hr;
    }
    // A failure here leaves the properties applied before it in place.
    if (FAILED(hr = PutProperty(property, &value))) return hr;
  }
  dirty_ = false;
  return S_OK;
}

HRESULT Control::Save(LPSTREAM stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  const DWORD format = kStreamFormat;
  HRESULT hr = WriteAll(stream, &format, sizeof format);
  if (FAILED(hr)) return hr;
  for (const PersistedProperty& property : PersistedProperties()) {
    Variant value;
    if (FAILED(hr = GetProperty(property, &value))) return hr;
    // Saved under the type the value actually has, so a property whose conversion failed in
    // GetProperty still needs a persistable type.
    const ULONG size = FixedSize(value.vt);
    if (size == 0) return E_FAIL;
    if (FAILED(hr = WriteAll(stream, &value.vt, sizeof value.vt))) return hr;
    if (value.vt == VT_BSTR) {
      const ULONG bytes = ::SysStringByteLen(value.bstrVal);
      if (FAILED(hr = WriteAll(stream, &bytes, sizeof bytes))) return hr;
      // An empty string is written as its zero length alone.
      if (bytes && FAILED(hr = WriteAll(stream, value.bstrVal, bytes))) return hr;
    } else if (FAILED(hr = WriteAll(stream, &value.llVal, size))) {
      return hr;
    }
  }
  if (clearDirty) dirty_ = false;
  return S_OK;
}

HRESULT Control::GetSizeMax(ULARGE_INTEGER* size) {
  if (!size) return E_POINTER;
  // Each property costs its VARTYPE and fixed size, plus the text for a BSTR. With one VT_I4 and
  // the BSTR "ab": 4 + 6 + 10 = 20 bytes.
  ULONGLONG total = sizeof(DWORD);
  for (const PersistedProperty& property : PersistedProperties()) {
    Variant value;
    if (FAILED(GetProperty(property, &value))) return E_FAIL;
    total += sizeof(VARTYPE) + FixedSize(value.vt);
    if (value.vt == VT_BSTR) total += ::SysStringByteLen(value.bstrVal);
  }
  size->QuadPart = total;
  return S_OK;
}

HRESULT Control::InitNew() { return S_OK; }
HRESULT Control::InitNew(IStorage*) { return S_OK; }

// In a storage the properties are the stream "Contents".
HRESULT Control::Load(IStorage* storage) {
  if (!storage) return E_POINTER;
  ComPtr<IStream> stream;
  // Streams inside a compound file have to be opened with STGM_SHARE_EXCLUSIVE.
  HRESULT hr = storage->OpenStream(L"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Put());
  if (FAILED(hr)) return hr;
  return Load(stream.Get());
}

HRESULT Control::Save(IStorage* storage, BOOL) {
  if (!storage) return E_POINTER;
  ComPtr<IStream> stream;
  // STGM_CREATE replaces any existing "Contents" stream.
  HRESULT hr = storage->CreateStream(L"Contents", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                     stream.Put());
  if (FAILED(hr)) return hr;
  // Saving to a storage always clears the dirty flag.
  return Save(stream.Get(), TRUE);
}

HRESULT Control::SaveCompleted(IStorage*) { return S_OK; }
HRESULT Control::HandsOffStorage() { return S_OK; }

HRESULT Control::Load(IPropertyBag* bag, IErrorLog* log) {
  if (!bag) return E_POINTER;
  for (const PersistedProperty& property : PersistedProperties()) {
    Variant value;
    value.vt = property.type;  // the bag converts what it holds (a param element's text)
    // A property the bag does not hold keeps its value.
    if (FAILED(bag->Read(property.name, &value, log))) continue;
    // A value the bag holds but that cannot be converted or set stops loading; properties loaded
    // before it keep their new values.
    HRESULT hr = PutProperty(property, &value);
    if (FAILED(hr)) return hr;
  }
  dirty_ = false;
  return S_OK;
}

HRESULT Control::Save(IPropertyBag* bag, BOOL clearDirty, BOOL) {
  if (!bag) return E_POINTER;
  for (const PersistedProperty& property : PersistedProperties()) {
    Variant value;
    HRESULT hr = GetProperty(property, &value);
    // The first property that cannot be read or written stops the save, leaving the bag partly
    // written.
    if (SUCCEEDED(hr)) hr = bag->Write(property.name, &value);
    if (FAILED(hr)) return hr;
  }
  if (clearDirty) dirty_ = false;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Property pages, quick activation, data
// ---------------------------------------------------------------------------

HRESULT Control::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  // The control offers no property pages: an empty counted array.
  pages->cElems = 0;
  pages->pElems = nullptr;
  return S_OK;
}

HRESULT Control::QuickActivate(QACONTAINER* container, QACONTROL* control) {
  if (!container || !control) return E_POINTER;
  // Smaller, older structure versions are refused.
  if (container->cbSize < sizeof(QACONTAINER) || control->cbSize < sizeof(QACONTROL)) return E_INVALIDARG;
  // Does in one call what a container otherwise does through SetClientSite, SetAdvise and the
  // connection points' Advise. Failed advises only leave their cookies at zero.
  SetClientSite(container->pClientSite);
  if (container->pAdviseSink) SetAdvise(DVASPECT_CONTENT, 0, container->pAdviseSink);
  control->dwEventCookie = 0;
  control->dwPropNotifyCookie = 0;
  // The event sink is connected only when the class has a default source interface.
  if (container->pUnkEventSink && events_) events_->Advise(container->pUnkEventSink, &control->dwEventCookie);
  if (container->pPropertyNotifySink) propertyNotify_.Advise(container->pPropertyNotifySink, &control->dwPropNotifyCookie);
  GetMiscStatus(DVASPECT_CONTENT, &control->dwMiscStatus);
  GetViewStatus(&control->dwViewStatus);
  control->dwPointerActivationPolicy = 0;
  return S_OK;
}

HRESULT Control::SetContentExtent(LPSIZEL size) { return SetExtent(DVASPECT_CONTENT, size); }
HRESULT Control::GetContentExtent(LPSIZEL size) { return GetExtent(DVASPECT_CONTENT, size); }

// No data formats: a container draws the control through IViewObject.
HRESULT Control::GetData(FORMATETC*, STGMEDIUM*) { return DV_E_FORMATETC; }
HRESULT Control::GetDataHere(FORMATETC*, STGMEDIUM*) { return DV_E_FORMATETC; }
HRESULT Control::QueryGetData(FORMATETC*) { return DV_E_FORMATETC; }
HRESULT Control::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
  if (out) out->ptd = nullptr;
  return E_NOTIMPL;
}
HRESULT Control::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }
HRESULT Control::EnumFormatEtc(DWORD, IEnumFORMATETC** formats) {
  if (formats) *formats = nullptr;
  return E_NOTIMPL;
}

HRESULT Control::DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) {
  if (!dataAdvise_) {
    HRESULT hr = ::CreateDataAdviseHolder(dataAdvise_.Put());
    if (FAILED(hr)) return hr;
  }
  // The holder records this object as the data source that its sinks are told about.
  return dataAdvise_->Advise(static_cast<IDataObject*>(this), format, flags, sink, connection);
}

HRESULT Control::DUnadvise(DWORD connection) {
  return dataAdvise_ ? dataAdvise_->Unadvise(connection) : OLE_E_NOCONNECTION;
}

HRESULT Control::EnumDAdvise(IEnumSTATDATA** advise) {
  if (!advise) return E_POINTER;
  *advise = nullptr;
  return dataAdvise_ ? dataAdvise_->EnumAdvise(advise) : E_FAIL;
}

// ---------------------------------------------------------------------------
// Class information, safety, connection points
// ---------------------------------------------------------------------------

HRESULT Control::GetClassInfo(ITypeInfo** info) {
  if (!info) return E_POINTER;
  // The coclass's type information is looked up by the class's CLSID in the module's type library.
  return GetModuleTypeInfo(*info_.clsid, info);
}

HRESULT Control::GetGUID(DWORD kind, GUID* guid) {
  if (!guid) return E_POINTER;
  *guid = GUID_NULL;
  // Only the default source dispinterface is known; any other kind fails with GUID_NULL written.
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
  if (!info_.defaultSource) return E_FAIL;
  *guid = *info_.defaultSource;
  return S_OK;
}

HRESULT Control::GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) {
  if (!supported || !enabled) return E_POINTER;
  *supported = 0;
  *enabled = 0;
  ComPtr<IUnknown> probe;
  // The options are reported only for interfaces this object answers.
  HRESULT hr = InternalQueryInterface(iid, probe.PutVoid());
  if (FAILED(hr)) return hr;
  *supported = info_.safetyOptions;
  *enabled = safety_;
  return S_OK;
}

HRESULT Control::SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) {
  ComPtr<IUnknown> probe;
  if (FAILED(InternalQueryInterface(iid, probe.PutVoid()))) return E_NOINTERFACE;
  // Asking for any option the class does not support fails and changes nothing.
  if ((mask & ~info_.safetyOptions) != 0) return E_FAIL;
  // Bits outside mask keep their value; bits inside it take enabled's. For example, safety_ 01,
  // mask 10 and enabled 11 give 11.
  safety_ = (safety_ & ~mask) | (enabled & mask);
  return S_OK;
}

HRESULT Control::EnumConnectionPoints(IEnumConnectionPoints** points) {
  std::vector<IConnectionPoint*> list;
  // The event point, when there is one, comes first, then the property-notification point.
  if (events_) list.push_back(events_.get());
  list.push_back(&propertyNotify_);
  return CreateConnectionPointEnumerator(list, points);
}

HRESULT Control::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  // The event interface is checked first, so it wins if both could match.
  if (events_ && ::IsEqualIID(iid, events_->Iid()))
    *point = events_.get();
  else if (::IsEqualIID(iid, IID_IPropertyNotifySink))
    *point = &propertyNotify_;
  if (!*point) return CONNECT_E_NOCONNECTION;
  (*point)->AddRef();
  return S_OK;
}

}  // namespace kov::com
