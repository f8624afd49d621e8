// A windowed ActiveX control: the OLE interfaces a container uses to embed,
// activate, draw, persist and script a control, implemented once.
//
// A control class derives from Control and from its dual interface (through
// DispatchImpl), gives its ControlClass description, lists its interfaces
// (ControlEntries() has the framework's, in the order a container expects
// them) and its persisted properties, and handles its window's messages in
// OnMessage. The window is created when the container activates the control
// in place and destroyed when it deactivates it or the object ends.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "kov/com/com.h"
#include "kov/com/connection.h"
#include "kov/com/object.h"

namespace kov::com {

// What the framework needs to know of a control class.
struct ControlClass {
  const CLSID* clsid;
  const IID* defaultSource;    // the events (default source) interface; null for none
  DWORD miscStatus;            // OLEMISC_* (as registered under MiscStatus\1)
  DWORD safetyOptions;         // IObjectSafety options supported, INTERFACESAFE_* bits
  const wchar_t* windowClass;  // the control window's class name
  UINT classStyle;             // CS_* of that class
  LPCWSTR cursor;              // IDC_* of the class cursor
  int background;              // system colour index + 1 of the class brush
  DWORD windowStyle;           // WS_* of the control's window
};

// A property saved and loaded by the persistence interfaces.
struct PersistedProperty {
  enum class Source { kExtentX, kExtentY, kDispatch };
  const wchar_t* name;
  Source source;
  VARTYPE type;       // the type it is saved as
  DISPID dispid = 0;  // kDispatch: read and written through the control's IDispatch
};

// The OLE status of a control as the ATL wizard makes it: recompose on
// resize, can't link inside, inside-out, activate when visible, set client
// site first (0x20191, registered as 131473).
constexpr DWORD kControlMiscStatus = OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT |
                                     OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE;

// A control class as the ATL wizard makes one: that status, both safety
// options, a redrawn window class with double clicks, the arrow cursor and
// the window brush, and a visible child window that clips its siblings and
// children.
inline ControlClass StandardControlClass(const CLSID* clsid, const IID* events, const wchar_t* windowClass) {
  return {clsid,
          events,
          kControlMiscStatus,
          INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA,
          windowClass,
          CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS,
          MAKEINTRESOURCEW(32512),  // IDC_ARROW
          COLOR_WINDOW + 1,
          WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN};
}

static_assert(kControlMiscStatus == 131473);

class Control : public ObjectRoot,
                public IViewObjectEx,
                public IOleInPlaceObjectWindowless,
                public IOleInPlaceActiveObject,
                public IOleControl,
                public IOleObject,
                public IPersistStreamInit,
                public ISpecifyPropertyPages,
                public IQuickActivate,
                public IPersistStorage,
                public IDataObject,
                public IProvideClassInfo2,
                public IObjectSafety,
                public IConnectionPointContainer,
                public IPersistPropertyBag {
 public:
  explicit Control(const ControlClass& info);
  ~Control() override;

  void FinalRelease() override;

  // --- Interfaces of the framework, for the class's interface table.
  // The framework's entries in the order containers meet them (after the
  // class's own dual interface and IDispatch).
  template <class T>
  static std::vector<InterfaceEntry> ControlEntries() {
    return {
        Entry<T, IViewObjectEx>(IID_IViewObjectEx),
        Entry<T, IViewObject2>(IID_IViewObject2),
        Entry<T, IViewObject>(IID_IViewObject),
        Entry<T, IOleInPlaceObjectWindowless>(IID_IOleInPlaceObjectWindowless),
        Entry<T, IOleInPlaceObject>(IID_IOleInPlaceObject),
        EntryVia<T, IOleWindow, IOleInPlaceObject>(IID_IOleWindow),
        Entry<T, IOleInPlaceActiveObject>(IID_IOleInPlaceActiveObject),
        Entry<T, IOleControl>(IID_IOleControl),
        Entry<T, IOleObject>(IID_IOleObject),
        Entry<T, IPersistStreamInit>(IID_IPersistStreamInit),
        EntryVia<T, IPersist, IPersistStreamInit>(IID_IPersist),
        Entry<T, ISpecifyPropertyPages>(IID_ISpecifyPropertyPages),
        Entry<T, IQuickActivate>(IID_IQuickActivate),
        Entry<T, IPersistStorage>(IID_IPersistStorage),
        Entry<T, IDataObject>(IID_IDataObject),
        Entry<T, IProvideClassInfo>(IID_IProvideClassInfo),
        Entry<T, IProvideClassInfo2>(IID_IProvideClassInfo2),
        Entry<T, IObjectSafety>(IID_IObjectSafety),
        Entry<T, IConnectionPointContainer>(IID_IConnectionPointContainer),
        Entry<T, IPersistPropertyBag>(IID_IPersistPropertyBag),
    };
  }

  // --- What the control class gives.
  // Its IDispatch (the dual interface's), for dispatch properties.
  virtual IDispatch* ControlDispatch() = 0;
  virtual std::span<const PersistedProperty> PersistedProperties() const = 0;
  // The window's messages before the framework's handling; true when
  // handled (*result is then returned).
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) { return false; }
  // Drawing into a device context (WM_PAINT and IViewObject::Draw), after
  // the background has been filled with the class brush.
  virtual void OnDraw(HDC dc, const RECT& bounds) {}

  // --- State for the class.
  HWND WindowHandle() const { return hwnd_; }
  IOleClientSite* ClientSite() const { return clientSite_.Get(); }
  // The events connection point (the default source); null without one.
  ConnectionPoint* EventPoint() { return events_.get(); }
  ConnectionPoint* PropertyNotifyPoint() { return &propertyNotify_; }
  SIZEL Extent() const { return extent_; }
  DWORD CurrentSafety() const { return safety_; }
  void SetDirty(bool dirty) { dirty_ = dirty; }

  // Asks for the control to be drawn again: its window is invalidated when
  // it is in-place active with a window, else the view sink is told.
  void FireViewChange();

  // Activation, as DoVerb does it.
  HRESULT InPlaceActivate(LONG verb, const RECT* position = nullptr);
  // Destroys the control's window (WM_DESTROY reaches OnMessage).
  void DestroyControlWindow();
  // The window classes the controls of this module registered; the module
  // removes them when it is unloaded (DllMain, DLL_PROCESS_DETACH).
  static void UnregisterWindowClasses();

  // --- IViewObject, IViewObject2, IViewObjectEx
  HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device, HDC targetDc,
                                 HDC drawDc, LPCRECTL bounds, LPCRECTL windowBounds,
                                 BOOL(STDMETHODCALLTYPE* cont)(ULONG_PTR), ULONG_PTR contValue) override;
  HRESULT STDMETHODCALLTYPE GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE**) override;
  HRESULT STDMETHODCALLTYPE Freeze(DWORD, LONG, void*, DWORD*) override;
  HRESULT STDMETHODCALLTYPE Unfreeze(DWORD) override;
  HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
  HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, LPSIZEL size) override;
  HRESULT STDMETHODCALLTYPE GetRect(DWORD aspect, LPRECTL rect) override;
  HRESULT STDMETHODCALLTYPE GetViewStatus(DWORD* status) override;
  HRESULT STDMETHODCALLTYPE QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT point, LONG closeHint,
                                          DWORD* result) override;
  HRESULT STDMETHODCALLTYPE QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT rect, LONG closeHint,
                                         DWORD* result) override;
  HRESULT STDMETHODCALLTYPE GetNaturalExtent(DWORD, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO*, LPSIZEL) override;

  // --- IOleWindow, IOleInPlaceObject, IOleInPlaceObjectWindowless
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override;
  HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
  HRESULT STDMETHODCALLTYPE UIDeactivate() override;
  HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT clip) override;
  HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override;
  HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT*) override;
  HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget** target) override;

  // --- IOleInPlaceActiveObject
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG) override;
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override;
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override;
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override;
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override;

  // --- IOleControl
  HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) override;
  HRESULT STDMETHODCALLTYPE OnMnemonic(MSG*) override;
  HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID) override;
  HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) override;

  // --- IOleObject
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override;
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override;
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override;
  HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) override;
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override;
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override;
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override;
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject**) override;
  HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent,
                                   LPCRECT position) override;
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) override;
  HRESULT STDMETHODCALLTYPE Update() override;
  HRESULT STDMETHODCALLTYPE IsUpToDate() override;
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) override;
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* name) override;
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) override;
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advise) override;
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) override;
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override;

  // --- IPersist, IPersistStreamInit, IPersistStorage, IPersistPropertyBag
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
  HRESULT STDMETHODCALLTYPE IsDirty() override;
  HRESULT STDMETHODCALLTYPE Load(LPSTREAM stream) override;
  HRESULT STDMETHODCALLTYPE Save(LPSTREAM stream, BOOL clearDirty) override;
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;
  HRESULT STDMETHODCALLTYPE InitNew() override;
  HRESULT STDMETHODCALLTYPE InitNew(IStorage* storage) override;
  HRESULT STDMETHODCALLTYPE Load(IStorage* storage) override;
  HRESULT STDMETHODCALLTYPE Save(IStorage* storage, BOOL sameAsLoad) override;
  HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage* storage) override;
  HRESULT STDMETHODCALLTYPE HandsOffStorage() override;
  HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* log) override;
  HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override;

  // --- ISpecifyPropertyPages
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;

  // --- IQuickActivate
  HRESULT STDMETHODCALLTYPE QuickActivate(QACONTAINER* container, QACONTROL* control) override;
  HRESULT STDMETHODCALLTYPE SetContentExtent(LPSIZEL size) override;
  HRESULT STDMETHODCALLTYPE GetContentExtent(LPSIZEL size) override;

  // --- IDataObject
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC*, STGMEDIUM*) override;
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override;
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override;
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override;
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override;
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override;
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD connection) override;
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** advise) override;

  // --- IProvideClassInfo, IProvideClassInfo2
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override;

  // --- IObjectSafety
  HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) override;
  HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) override;

  // --- IConnectionPointContainer
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

  // The format of the persisted stream: this tag, then each persisted
  // property in table order as a VARTYPE and its value.
  static constexpr DWORD kStreamFormat = 0x4B4F5601;  // "KOV" 1

 private:
  static LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  bool RegisterWindowClass();
  HRESULT UIActivate();
  HRESULT GetProperty(const PersistedProperty& property, VARIANT* value);
  HRESULT PutProperty(const PersistedProperty& property, VARIANT* value);
  void ViewChanged();

  const ControlClass& info_;
  ComPtr<IOleClientSite> clientSite_;
  ComPtr<IOleInPlaceSite> inPlaceSite_;
  ComPtr<IOleInPlaceFrame> frame_;
  ComPtr<IOleInPlaceUIWindow> uiWindow_;
  ComPtr<IOleAdviseHolder> oleAdvise_;
  ComPtr<IDataAdviseHolder> dataAdvise_;
  ComPtr<IAdviseSink> viewSink_;
  DWORD viewAspects_ = 0;
  DWORD viewFlags_ = 0;
  std::unique_ptr<ConnectionPoint> events_;
  ConnectionPoint propertyNotify_;
  HWND hwnd_ = nullptr;
  RECT position_{};
  SIZEL extent_;
  bool inPlaceActive_ = false;
  bool uiActive_ = false;
  bool dirty_ = false;
  LONG frozenEvents_ = 0;
  DWORD safety_ = 0;
};

}  // namespace kov::com
