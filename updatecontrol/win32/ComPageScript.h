// The page script bridge on the browser's COM objects: the control's
// client site offers the top-level browser service, whose web browser
// (IWebBrowser2) has the document (IHTMLDocument2), whose Script object
// holds the page's functions and whose frames have documents of their own.
#pragma once

#include <memory>
#include <vector>

#include "PageScript.h"
#include "kov/com/com.h"
#include "kov/com/control.h"

#include <exdisp.h>
#include <mshtml.h>

// Script arguments as VARIANTs (names as BSTR in the ANSI code page's
// conversion), in the same order; cleared at the end.
class ScriptVariantArray {
 public:
  explicit ScriptVariantArray(const ScriptArguments& arguments);
  ~ScriptVariantArray();
  ScriptVariantArray(const ScriptVariantArray&) = delete;
  ScriptVariantArray& operator=(const ScriptVariantArray&) = delete;
  // Positional, no named arguments.
  DISPPARAMS* Params() { return &params_; }

 private:
  std::vector<VARIANT> values_;
  DISPPARAMS params_{};
};

// The site of the control, looked at each time the browser is asked for:
// the page may be reached only once the container has given the site.
class ComPageSite : public IPageSite {
 public:
  explicit ComPageSite(kov::com::Control* control) : control_(control) {}
  std::shared_ptr<IPageBrowser> QueryWebBrowser() override;

 private:
  kov::com::Control* control_;
};

class ComPageBrowser : public IPageBrowser {
 public:
  explicit ComPageBrowser(kov::com::ComPtr<IWebBrowser2> browser) : browser_(std::move(browser)) {}
  std::shared_ptr<IPageDocument> GetDocument() override;

 private:
  kov::com::ComPtr<IWebBrowser2> browser_;
};

class ComPageDocument : public IPageDocument {
 public:
  explicit ComPageDocument(kov::com::ComPtr<IHTMLDocument2> document) : document_(std::move(document)) {}
  bool CallFunction(const std::string& name, const ScriptArguments& arguments) override;
  int32_t GetFrameCount() override;
  std::shared_ptr<IPageDocument> GetFrameDocument(int32_t index) override;

 private:
  kov::com::ComPtr<IHTMLDocument2> document_;
  kov::com::ComPtr<IHTMLFramesCollection2> frames_;  // once counted
};
