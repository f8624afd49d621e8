// What the tests need to host a control as a browser does: a container
// window with the control's sites, a JScript engine (the platform's
// IActiveScript) for the page, a property bag of param values, an event
// sink that hands the control's events to the page's script functions, and
// saving a window as a PNG picture.
#pragma once

#include <activscp.h>

#include <map>
#include <string>
#include <vector>

#include "kov/com/com.h"

namespace axtest {

using kov::com::ComPtr;

// The page's script: one JScript engine with the control as a named item
// (the object's id on the page). Script() is the document's Script object
// (the global functions).
class ScriptPage final : public IActiveScriptSite {
 public:
  explicit ScriptPage(IUnknown* control, std::wstring itemName = L"KOV")
      : control_(control), itemName_(std::move(itemName)) {}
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
  std::wstring itemName_;
  ComPtr<IActiveScript> engine_;
  ComPtr<IActiveScriptParse> parse_;
  ComPtr<IDispatch> script_;
  std::wstring errors_;
  ULONG refs_ = 1;
};

// The sink of a control's events interface: each event goes to the page's
// function named for its dispatch id, with the event's arguments and the
// function's value as the result, as a browser hands an object's event to
// the page's handler. An event without a handler (or whose function the
// page lacks) fails with DISP_E_MEMBERNOTFOUND.
class ScriptEventSink final : public IDispatch {
 public:
  ScriptEventSink(IDispatch* script, const IID& events, std::map<DISPID, std::wstring> handlers)
      : script_(script), events_(events), handlers_(std::move(handlers)) {}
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
  std::map<DISPID, std::wstring> handlers_;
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
// frame, and the browser services of the page. With a document window, the
// control's site is a child window of the top-level one (as a browser's
// document view is); it counts the WM_CLOSE it gets instead of closing.
class Container final : public IOleClientSite,
                        public IOleInPlaceSite,
                        public IOleInPlaceFrame,
                        public IServiceProvider {
 public:
  explicit Container(bool documentWindow = false);
  virtual ~Container();
  HWND Window() const { return hwnd_; }
  // The window the control is placed in: the document window, or the
  // top-level window without one.
  HWND SiteWindow() const { return document_ ? document_ : hwnd_; }
  // The browser services the site answers with (none: no web browser).
  void SetBrowser(IServiceProvider* browser) { browser_ = browser; }
  // Gives the control its site, loads the bag, activates it in place in
  // the window (quick: through IQuickActivate, with the event sink).
  HRESULT Embed(IUnknown* control, IPropertyBag* bag, IUnknown* eventSink, bool quick);
  void Unembed();
  RECT ControlRect() const { return controlRect; }
  RECT controlRect = {20, 20, 320, 220};  // where the control is placed
  int activations = 0;
  int deactivations = 0;
  int documentCloses = 0;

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
  static LRESULT CALLBACK DocumentProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  HWND hwnd_ = nullptr;
  HWND document_ = nullptr;
  ComPtr<IServiceProvider> browser_;
  ComPtr<IOleObject> object_;
};

// The dialogs of this thread with the caption.
std::vector<HWND> FindThreadDialogs(const std::wstring& caption);
std::wstring WindowText(HWND window);
// What a window shows, taken from the screen: 0x00RRGGBB pixels, row by row.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};
bool CaptureWindow(HWND window, Picture* picture);
bool SavePng(const Picture& picture, const std::string& path);
// Saves what the window shows (from the screen) as a PNG file.
bool SaveWindowPng(HWND window, const std::string& path);

}  // namespace axtest
