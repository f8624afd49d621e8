// What the test needs to host the control as a browser does: a container
// window with the control's sites, a JScript engine (the platform's
// IActiveScript) for the page, a property bag of param values, an event
// sink that hands DoScriptFunc to the page's script, and saving a window as
// a PNG picture.
#pragma once

#include <activscp.h>

#include <map>
#include <string>
#include <vector>

#include "kov/com/com.h"

namespace axtest {

using kov::com::ComPtr;

// The page's script: one JScript engine with the control as the named item
// "KOV". Script() is the document's Script object (the global functions).
class ScriptPage final : public IActiveScriptSite {
 public:
  explicit ScriptPage(IUnknown* control) : control_(control) {}
  virtual ~ScriptPage();
  bool Start(const std::wstring& code);
  IDispatch* Script() const { return script_.Get(); }
  // A global value as text ("" when it cannot be read).
  std::wstring Eval(const std::wstring& expression);
  long EvalNumber(const std::wstring& expression);
  const std::wstring& Errors() const { return errors_; }
  void Close();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // owned by the test
  HRESULT STDMETHODCALLTYPE GetLCID(LCID* lcid) override;
  HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR* version) override;
  HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError* error) override;
  HRESULT STDMETHODCALLTYPE OnEnterScript() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnLeaveScript() override { return S_OK; }

 private:
  IUnknown* control_;
  ComPtr<IActiveScript> engine_;
  ComPtr<IActiveScriptParse> parse_;
  ComPtr<IDispatch> script_;
  std::wstring errors_;
  ULONG refs_ = 1;
};

// The sink of _IKOVEvents: DoScriptFunc goes to the page's function
// KOV_DoScriptFunc with the event's arguments, as a browser hands an
// object's event to the page's handler.
class ScriptEventSink final : public IDispatch {
 public:
  ScriptEventSink(IDispatch* script, const IID& events) : script_(script), events_(events) {}
  virtual ~ScriptEventSink() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override;
  int calls = 0;

 private:
  ComPtr<IDispatch> script_;
  IID events_;
  LONG refs_ = 1;
};

// Param elements of the object tag: text values, converted on reading as a
// browser's bag converts them.
class ParamBag final : public IPropertyBag {
 public:
  virtual ~ParamBag() = default;
  std::map<std::wstring, std::wstring> values;
  std::map<std::wstring, VARTYPE> written;  // what Save wrote, by type
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }  // owned by the test
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override;
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override;
};

// A top-level window with the control's client site, in-place site and
// frame, and the browser services of the page.
class Container final : public IOleClientSite,
                        public IOleInPlaceSite,
                        public IOleInPlaceFrame,
                        public IServiceProvider {
 public:
  Container();
  virtual ~Container();
  HWND Window() const { return hwnd_; }
  // The browser services the site answers with (none: no web browser).
  void SetBrowser(IServiceProvider* browser) { browser_ = browser; }
  // Gives the control its site, loads the bag, activates it in place in
  // the window (quick: through IQuickActivate, with the event sink).
  HRESULT Embed(IUnknown* control, IPropertyBag* bag, IUnknown* eventSink, bool quick);
  void Unembed();
  RECT ControlRect() const { return {20, 20, 320, 220}; }
  int activations = 0;
  int deactivations = 0;

  // IUnknown (one identity for all the container's interfaces)
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }  // owned by the test
  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** m) override;
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** c) override;
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
  // IOleWindow (site and frame)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override;
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos,
                                             LPRECT clip, LPOLEINPLACEFRAMEINFO info) override;
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override;
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }
  // IOleInPlaceUIWindow, IOleInPlaceFrame
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }
  // IServiceProvider
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID iid, void** out) override;

 private:
  HWND hwnd_ = nullptr;
  ComPtr<IServiceProvider> browser_;
  ComPtr<IOleObject> object_;
};

// The dialogs of this thread with the caption.
std::vector<HWND> FindThreadDialogs(const std::wstring& caption);
std::wstring WindowText(HWND window);
// Saves what the window shows (from the screen) as a PNG file.
bool SaveWindowPng(HWND window, const std::string& path);

}  // namespace axtest
