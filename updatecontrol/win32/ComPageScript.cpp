/*
 * Implements the page-script interfaces on the browser's COM objects and turns script arguments
 * into VARIANTs. ComPageSite asks the client site for the top-level browser service and then the
 * web browser; ComPageBrowser wraps the browser's document. ComPageDocument resolves a function
 * name to a dispatch id on the document's Script object and invokes it. Frames are reached through
 * the collection that GetFrameCount fetches and caches for GetFrameDocument.
 */
#include "ComPageScript.h"

#include <servprov.h>
#include <shlguid.h>

using kov::com::ComPtr;

ScriptVariantArray::ScriptVariantArray(const ScriptArguments& arguments) : values_(arguments.size()) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    VARIANT& v = values_[i];
    ::VariantInit(&v);
    const ScriptVariant& a = arguments[i];
    // Kinds other than int, I4 and BSTR stay VT_EMPTY from VariantInit.
    switch (a.vt) {
      case ScriptVariant::kVtInt:
        v.vt = VT_INT;
        v.intVal = a.intVal;
        break;
      case ScriptVariant::kVtI4:
        v.vt = VT_I4;
        v.lVal = a.intVal;
        break;
      case ScriptVariant::kVtBstr: {
        // The text is widened from the ANSI code page and copied into a BSTR with its length, so
        // embedded nulls are kept.
        const std::wstring text = kov::com::Widen(a.bstrVal, CP_ACP);
        v.vt = VT_BSTR;
        v.bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        break;
      }
      default:
        break;
    }
  }
  // An empty list passes a null array with count 0. The VARIANTs live in values_, so the
  // DISPPARAMS is valid only as long as this object is.
  params_.rgvarg = values_.empty() ? nullptr : values_.data();
  params_.cArgs = static_cast<UINT>(values_.size());
}

ScriptVariantArray::~ScriptVariantArray() {
  // VariantClear frees each BSTR allocated in the constructor.
  for (VARIANT& v : values_) ::VariantClear(&v);
}

std::shared_ptr<IPageBrowser> ComPageSite::QueryWebBrowser() {
  IOleClientSite* site = control_->ClientSite();
  if (!site) return nullptr;
  ComPtr<IServiceProvider> services, topLevel;
  // A failure at any step returns null, and PageScriptCaller asks again on its next call.
  if (FAILED(site->QueryInterface(IID_IServiceProvider, services.PutVoid())) || !services) return nullptr;
  if (FAILED(services->QueryService(SID_STopLevelBrowser, IID_IServiceProvider, topLevel.PutVoid())) || !topLevel)
    return nullptr;
  ComPtr<IWebBrowser2> browser;
  if (FAILED(topLevel->QueryService(SID_SWebBrowserApp, IID_IWebBrowser2, browser.PutVoid())) || !browser)
    return nullptr;
  return std::make_shared<ComPageBrowser>(std::move(browser));
}

std::shared_ptr<IPageDocument> ComPageBrowser::GetDocument() {
  ComPtr<IDispatch> dispatch;
  if (FAILED(browser_->get_Document(dispatch.Put())) || !dispatch) return nullptr;
  ComPtr<IHTMLDocument2> document;
  if (FAILED(dispatch.As(IID_IHTMLDocument2, &document)) || !document) return nullptr;
  return std::make_shared<ComPageDocument>(std::move(document));
}

bool ComPageDocument::CallFunction(const std::string& name, const ScriptArguments& arguments) {
  ComPtr<IDispatch> script;
  // A missing Script object or an unknown name fails before any argument is converted.
  if (FAILED(document_->get_Script(script.Put())) || !script) return false;
  std::wstring wide = kov::com::Widen(name, CP_ACP);
  LPOLESTR names[1] = {wide.data()};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(script->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id))) return false;
  ScriptVariantArray values(arguments);
  kov::com::Variant result;  // discarded
  // Only S_OK counts, so other success codes return false. The function's own return value is
  // dropped.
  return script->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, values.Params(), &result, nullptr, nullptr) == S_OK;
}

int32_t ComPageDocument::GetFrameCount() {
  // The cached collection is dropped before each count, so a failed fetch makes GetFrameDocument
  // return null instead of reading a stale collection.
  frames_.Reset();
  if (FAILED(document_->get_frames(frames_.Put())) || !frames_) return 0;
  long length = 0;
  if (FAILED(frames_->get_length(&length)) || length < 0) return 0;
  return static_cast<int32_t>(length);
}

std::shared_ptr<IPageDocument> ComPageDocument::GetFrameDocument(int32_t index) {
  if (!frames_) return nullptr;
  kov::com::Variant which, item;
  which.vt = VT_I4;
  which.lVal = index;
  // The frame is looked up by index as VT_I4. Anything other than a non-null dispatch gives no
  // document.
  if (FAILED(frames_->item(&which, &item)) || item.vt != VT_DISPATCH || !item.pdispVal) return nullptr;
  ComPtr<IHTMLWindow2> window;
  if (FAILED(item.pdispVal->QueryInterface(IID_IHTMLWindow2, window.PutVoid())) || !window) return nullptr;
  ComPtr<IHTMLDocument2> document;
  if (FAILED(window->get_document(document.Put())) || !document) return nullptr;
  return std::make_shared<ComPageDocument>(std::move(document));
}
