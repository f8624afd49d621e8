/*
 * Hosts a control the way a browser page does. ScriptPage runs one JScript engine through
 * IActiveScript with itself as the site, and hands the engine the control when the script names
 * its item. ScriptEventSink takes the control's events and calls the page function mapped to each
 * dispatch id. ParamBag answers the control's property reads and writes from text. Container owns
 * the top-level and optional document windows; Embed gives the control its site, event connection
 * and bag before activating it in place, and the destructor unembeds before destroying the
 * windows. The rest finds this thread's dialogs and writes a window's screen pixels as a PNG built
 * by hand with zlib.
 */
#include "host.h"

#include <zlib.h>

#include <cstring>

#include "test_support.h"

namespace axtest {

// ---------------------------------------------------------------------------
// ScriptPage
// ---------------------------------------------------------------------------

ScriptPage::~ScriptPage() { Close(); }

bool ScriptPage::Start(const std::wstring& code) {
  CLSID jscript;
  if (FAILED(::CLSIDFromProgID(L"JScript", &jscript))) return false;
  if (FAILED(::CoCreateInstance(jscript, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IActiveScript), engine_.PutVoid())))
    return false;
  // The steps must succeed in order. The site is set before InitNew, the named item is added
  // before parsing so the code can refer to it, and connecting the engine runs the code. On any
  // failure Start returns false and leaves what was made for Close or the destructor.
  if (FAILED(engine_.As(__uuidof(IActiveScriptParse), &parse_)) || FAILED(engine_->SetScriptSite(this)) ||
      FAILED(parse_->InitNew()))
    return false;
  if (control_ && FAILED(engine_->AddNamedItem(itemName_.c_str(), SCRIPTITEM_ISVISIBLE))) return false;
  EXCEPINFO exception{};
  if (FAILED(parse_->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, nullptr, &exception)))
    return false;
  if (FAILED(engine_->SetScriptState(SCRIPTSTATE_CONNECTED))) return false;
  // A null item name asks for the global dispatch, whose members are the page's global functions.
  // A null result also counts as failure.
  return SUCCEEDED(engine_->GetScriptDispatch(nullptr, script_.Put())) && script_;
}

std::wstring ScriptPage::Eval(const std::wstring& expression) {
  if (!parse_) return L"";
  kov::com::Variant result;
  EXCEPINFO exception{};
  if (FAILED(parse_->ParseScriptText(expression.c_str(), nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISEXPRESSION,
                                     &result, &exception)))
    return L"";
  // The value is converted to text in place. A parse failure, a conversion failure or a null
  // string all give "", so "" cannot be told apart from an empty string value.
  if (FAILED(::VariantChangeType(&result, &result, 0, VT_BSTR)) || !result.bstrVal) return L"";
  return std::wstring(result.bstrVal, ::SysStringLen(result.bstrVal));
}

// Reads the base-10 prefix of the text: "42" gives 42, "12.5" gives 12, and "" or non-numeric text
// gives 0.
long ScriptPage::EvalNumber(const std::wstring& expression) { return std::wcstol(Eval(expression).c_str(), nullptr, 10); }

void ScriptPage::Close() {
  script_.Reset();
  parse_.Reset();
  // Checking engine_ makes a second Close, such as the one from the destructor, do nothing.
  if (engine_) {
    engine_->Close();
    engine_.Reset();
  }
}

HRESULT ScriptPage::QueryInterface(REFIID iid, void** out) {
  if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, __uuidof(IActiveScriptSite))) {
    *out = static_cast<IActiveScriptSite*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT ScriptPage::GetLCID(LCID* lcid) {
  *lcid = ::GetUserDefaultLCID();
  return S_OK;
}

HRESULT ScriptPage::GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** info) {
  if (item) *item = nullptr;
  if (info) *info = nullptr;
  // Only the one named item is known. Any other name, or a page without a control, gets
  // TYPE_E_ELEMENTNOTFOUND; a request for type info alone succeeds with a null ITypeInfo.
  if (!control_ || itemName_ != name) return TYPE_E_ELEMENTNOTFOUND;
  if ((mask & SCRIPTINFO_IUNKNOWN) && item) {
    *item = control_;
    // The control is handed out with a reference added, as a COM out parameter requires.
    control_->AddRef();
  }
  return S_OK;
}

HRESULT ScriptPage::GetDocVersionString(BSTR* version) {
  *version = nullptr;
  return E_NOTIMPL;
}

HRESULT ScriptPage::OnScriptError(IActiveScriptError* error) {
  EXCEPINFO info{};
  if (error && SUCCEEDED(error->GetExceptionInfo(&info))) {
    // Descriptions accumulate, each followed by "; ": errors A and B read "A; B; ", and an error
    // without a description adds just "; ". The host owns the EXCEPINFO strings and frees them.
    if (info.bstrDescription) errors_ += info.bstrDescription;
    errors_ += L"; ";
    ::SysFreeString(info.bstrSource);
    ::SysFreeString(info.bstrDescription);
    ::SysFreeString(info.bstrHelpFile);
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// ScriptEventSink
// ---------------------------------------------------------------------------

HRESULT ScriptEventSink::QueryInterface(REFIID iid, void** out) {
  // The events IID is answered too, because a connection point may query the sink for its source
  // interface.
  if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, IID_IDispatch) || ::IsEqualIID(iid, events_)) {
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG ScriptEventSink::Release() {
  const LONG refs = ::InterlockedDecrement(&refs_);
  // The object is created with one reference for its creator, and the last Release deletes it, so
  // it must be allocated with new.
  if (refs == 0) delete this;
  return static_cast<ULONG>(refs);
}

HRESULT ScriptEventSink::GetTypeInfoCount(UINT* count) {
  *count = 0;
  return S_OK;
}

HRESULT ScriptEventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                UINT*) {
  ++calls;
  const auto it = handlers_.find(id);
  if (it == handlers_.end() || !script_) return DISP_E_MEMBERNOTFOUND;
  LPOLESTR name = const_cast<LPOLESTR>(it->second.c_str());
  DISPID handler = DISPID_UNKNOWN;
  // The handler's id is looked up on each event, so a function the page defines after connecting
  // is still found. An unknown name fails like a missing handler.
  if (FAILED(script_->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &handler))) return DISP_E_MEMBERNOTFOUND;
  return script_->Invoke(handler, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, result, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// ParamBag
// ---------------------------------------------------------------------------

HRESULT ParamBag::QueryInterface(REFIID iid, void** out) {
  // No reference is added, since AddRef and Release only return constants.
  if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, IID_IPropertyBag)) {
    *out = static_cast<IPropertyBag*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT ParamBag::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
  auto it = values.find(name);
  if (it == values.end()) return E_INVALIDARG;
  // The caller's vt on entry chooses the type. VT_EMPTY or VT_BSTR gets the text, and any other
  // type gets it converted: param "42" read as VT_I4 gives 42. A failed conversion's error is
  // returned.
  const VARTYPE wanted = value->vt;
  kov::com::Variant text;
  text.vt = VT_BSTR;
  text.bstrVal = ::SysAllocString(it->second.c_str());
  if (wanted == VT_EMPTY || wanted == VT_BSTR) return ::VariantCopy(value, &text);
  return ::VariantChangeType(value, &text, 0, wanted);
}

HRESULT ParamBag::Write(LPCOLESTR name, VARIANT* value) {
  kov::com::Variant text;
  // The value is stored in its text form, with its original type beside it: VT_I4 7 becomes "7"
  // with VT_I4 in written. A value that cannot become text gives E_FAIL.
  if (FAILED(::VariantChangeType(&text, value, 0, VT_BSTR))) return E_FAIL;
  values[name] = std::wstring(text.bstrVal, ::SysStringLen(text.bstrVal));
  written[name] = value->vt;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Container
// ---------------------------------------------------------------------------

Container::Container(bool documentWindow) {
  static const wchar_t kClass[] = L"KovTestContainer";
  static const wchar_t kDocumentClass[] = L"KovTestDocument";
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ::DefWindowProcW;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClass;
  ::RegisterClassExW(&wc);
  // The second class reuses wc, changing only its procedure and name. Both classes are registered
  // on every construction; once they exist the registration fails, and that result is ignored.
  wc.lpfnWndProc = &Container::DocumentProcedure;
  wc.lpszClassName = kDocumentClass;
  ::RegisterClassExW(&wc);
  hwnd_ = ::CreateWindowExW(0, kClass, L"KOV test page", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 100, 80, 800, 600,
                            nullptr, nullptr, wc.hInstance, nullptr);
  if (documentWindow) {
    RECT client;
    ::GetClientRect(hwnd_, &client);
    // The document window fills the top-level client area. Its user data points back to this
    // object so that DocumentProcedure can count closes.
    document_ = ::CreateWindowExW(0, kDocumentClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, client.right,
                                  client.bottom, hwnd_, nullptr, wc.hInstance, nullptr);
    ::SetWindowLongPtrW(document_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ::ShowWindow(hwnd_, SW_SHOW);
  ::UpdateWindow(hwnd_);
}

LRESULT CALLBACK Container::DocumentProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    // WM_CLOSE is counted and never passed to DefWindowProcW, so it does not destroy the window.
    // Null user data, as after the destructor clears it, counts nothing.
    if (auto* self = reinterpret_cast<Container*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) ++self->documentCloses;
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

Container::~Container() {
  // The control is closed while its windows still exist. Clearing the user data keeps later
  // messages from reaching a destroyed object, and destroying the top-level window also destroys
  // its child document window.
  Unembed();
  if (document_) ::SetWindowLongPtrW(document_, GWLP_USERDATA, 0);
  if (hwnd_) ::DestroyWindow(hwnd_);
}

HRESULT Container::Embed(IUnknown* control, IPropertyBag* bag, IUnknown* eventSink, bool quick) {
  // object_ is kept from here on, so a failure later in Embed still leaves the control for Unembed
  // to close.
  HRESULT hr = control->QueryInterface(IID_IOleObject, object_.PutVoid());
  if (FAILED(hr)) return hr;
  ComPtr<IQuickActivate> qa;
  if (quick && SUCCEEDED(control->QueryInterface(IID_IQuickActivate, qa.PutVoid()))) {
    QACONTAINER container{};
    container.cbSize = sizeof container;
    container.pClientSite = this;
    container.pUnkEventSink = eventSink;
    QACONTROL answer{};
    answer.cbSize = sizeof answer;
    hr = qa->QuickActivate(&container, &answer);
    if (FAILED(hr)) return hr;
    // A zero cookie shows that the control did not connect the sink it was given.
    if (eventSink && answer.dwEventCookie == 0) return E_FAIL;
  } else {
    // Set client site first, as the control's status asks.
    hr = object_->SetClientSite(this);
    if (FAILED(hr)) return hr;
    if (eventSink) {
      ComPtr<IConnectionPointContainer> points;
      ComPtr<IConnectionPoint> point;
      ComPtr<IProvideClassInfo2> info;
      GUID events{};
      DWORD cookie = 0;
      // The sink is advised on the control's default source dispinterface, found through
      // IProvideClassInfo2. The first failing step's result is returned, and the cookie is not
      // kept.
      if (FAILED(hr = control->QueryInterface(IID_IProvideClassInfo2, info.PutVoid())) ||
          FAILED(hr = info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events)) ||
          FAILED(hr = control->QueryInterface(IID_IConnectionPointContainer, points.PutVoid())) ||
          FAILED(hr = points->FindConnectionPoint(events, point.Put())) ||
          FAILED(hr = point->Advise(eventSink, &cookie)))
        return hr;
    }
  }
  if (bag) {
    ComPtr<IPersistPropertyBag> persist;
    if (FAILED(hr = control->QueryInterface(IID_IPersistPropertyBag, persist.PutVoid())) ||
        FAILED(hr = persist->Load(bag, nullptr)))
      return hr;
  }
  RECT rect = ControlRect();
  return object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, this, 0, SiteWindow(), &rect);
}

void Container::Unembed() {
  if (!object_) return;
  // The control is closed without saving before its site is taken away. The site is then released
  // so the control holds no pointer to this object.
  object_->Close(OLECLOSE_NOSAVE);
  object_->SetClientSite(nullptr);
  object_.Reset();
}

HRESULT Container::QueryInterface(REFIID iid, void** out) {
  // All interfaces share one identity. IOleWindow maps to the in-place site and
  // IOleInPlaceUIWindow to the frame, each derived from it. No reference is added, as AddRef only
  // returns a constant.
  if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, IID_IOleClientSite))
    *out = static_cast<IOleClientSite*>(this);
  else if (::IsEqualIID(iid, IID_IOleWindow) || ::IsEqualIID(iid, IID_IOleInPlaceSite))
    *out = static_cast<IOleInPlaceSite*>(this);
  else if (::IsEqualIID(iid, IID_IOleInPlaceUIWindow) || ::IsEqualIID(iid, IID_IOleInPlaceFrame))
    *out = static_cast<IOleInPlaceFrame*>(this);
  else if (::IsEqualIID(iid, IID_IServiceProvider))
    *out = static_cast<IServiceProvider*>(this);
  else
    *out = nullptr;
  return *out ? S_OK : E_NOINTERFACE;
}

HRESULT Container::GetMoniker(DWORD, DWORD, IMoniker** m) {
  *m = nullptr;
  return E_NOTIMPL;
}

HRESULT Container::GetContainer(IOleContainer** c) {
  *c = nullptr;
  return E_NOINTERFACE;
}

HRESULT Container::GetWindow(HWND* window) {
  *window = SiteWindow();
  return S_OK;
}

HRESULT Container::OnInPlaceActivate() {
  ++activations;
  return S_OK;
}

HRESULT Container::OnInPlaceDeactivate() {
  ++deactivations;
  return S_OK;
}

HRESULT Container::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos, LPRECT clip,
                                    LPOLEINPLACEFRAMEINFO info) {
  *frame = this;
  *doc = nullptr;
  *pos = ControlRect();
  ::GetClientRect(SiteWindow(), clip);
  if (info) {
    info->fMDIApp = FALSE;
    info->hwndFrame = hwnd_;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
  }
  return S_OK;
}

HRESULT Container::QueryService(REFGUID service, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!browser_) return E_NOINTERFACE;
  return browser_->QueryService(service, iid, out);
}

// ---------------------------------------------------------------------------
// Windows and pictures
// ---------------------------------------------------------------------------

std::wstring WindowText(HWND window) {
  wchar_t text[512] = {};
  ::GetWindowTextW(window, text, 512);
  return text;
}

namespace {

struct DialogSearch {
  std::wstring caption;
  std::vector<HWND> found;
};

// A callback of the system: its calling convention (stdcall on x86) is no
// lambda's.
BOOL CALLBACK CollectDialog(HWND window, LPARAM p) {
  auto* s = reinterpret_cast<DialogSearch*>(p);
  wchar_t cls[64] = {};
  ::GetClassNameW(window, cls, 64);
  // #32770 is the system dialog class. Returning TRUE keeps the enumeration going, so every match
  // on the thread is collected.
  if (std::wcscmp(cls, L"#32770") == 0 && WindowText(window) == s->caption) s->found.push_back(window);
  return TRUE;
}

}  // namespace

std::vector<HWND> FindThreadDialogs(const std::wstring& caption) {
  DialogSearch search{caption, {}};
  ::EnumThreadWindows(::GetCurrentThreadId(), &CollectDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

namespace {

void Put32(std::vector<unsigned char>& out, uint32_t v) {
  // Integers are written big-endian, as PNG stores them: 300 becomes 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

void Chunk(std::vector<unsigned char>& png, const char* type, const std::vector<unsigned char>& data) {
  Put32(png, static_cast<uint32_t>(data.size()));
  std::vector<unsigned char> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  // The length counts the data only, while the CRC covers the type and the data but not the
  // length.
  Put32(png, static_cast<uint32_t>(::crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

}  // namespace

bool CaptureWindow(HWND window, Picture* picture) {
  RECT r;
  // The rectangle is in screen coordinates, and the pixels are what the screen shows there,
  // including anything that overlaps the window.
  if (!::GetWindowRect(window, &r)) return false;
  const int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return false;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  const bool copied = ::BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY) != FALSE;
  ::SelectObject(memory, old);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  if (copied && bits) {
    const auto* p = static_cast<const uint32_t*>(bits);  // B G R X
    picture->width = width;
    picture->height = height;
    // Top-down rows make At(x, y) index y * width + x, with row 0 at the top. A 300 by 200 window
    // gives 60000 pixels.
    picture->pixels.assign(p, p + static_cast<size_t>(width) * static_cast<size_t>(height));
    // The unused top byte is cleared so that pixels compare as 0x00RRGGBB.
    for (uint32_t& pixel : picture->pixels) pixel &= 0xFFFFFF;
  }
  ::DeleteObject(bitmap);
  return copied && bits;
}

bool SavePng(const Picture& picture, const std::string& path) {
  // PNG: 8-bit RGB rows, each with filter 0.
  std::vector<unsigned char> raw;
  // Each row is one filter byte plus three bytes per pixel, so width 300 gives 901 bytes per row.
  raw.reserve(static_cast<size_t>(picture.height) * static_cast<size_t>(picture.width * 3 + 1));
  for (int y = 0; y < picture.height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < picture.width; ++x) {
      const uint32_t p = picture.At(x, y);
      raw.push_back(static_cast<unsigned char>(p >> 16));
      raw.push_back(static_cast<unsigned char>(p >> 8));
      raw.push_back(static_cast<unsigned char>(p));
    }
  }
  // compressBound gives the worst-case size. compress2 then sets packedSize to the real length,
  // which the resize keeps.
  uLongf packedSize = ::compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(packedSize);
  if (::compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return false;
  packed.resize(packedSize);
  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<unsigned char> header;
  Put32(header, static_cast<uint32_t>(picture.width));
  Put32(header, static_cast<uint32_t>(picture.height));
  // After depth and color type, the three zeros are the compression, filter and interlace methods,
  // giving the 13-byte IHDR.
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", {});
  kovtest::WriteNativeFile(path, png);
  return true;
}

bool SaveWindowPng(HWND window, const std::string& path) {
  Picture picture;
  return CaptureWindow(window, &picture) && SavePng(picture, path);
}

}  // namespace axtest
