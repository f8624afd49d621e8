// How the update control reaches the web page's script: directly, through
// the hosting browser's documents (PageScriptCaller), or by firing the
// DoScriptFunc event to the sinks connected to the control, whose host then
// calls the page's function. Every call is synchronous: the page's function
// has returned when the call returns, and it may call back into the control
// meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A script argument: an Automation VARIANT of the kinds the control passes.
struct ScriptVariant {
  static constexpr uint16_t kVtEmpty = 0;
  static constexpr uint16_t kVtI4 = 3;
  static constexpr uint16_t kVtBstr = 8;
  static constexpr uint16_t kVtInt = 22;

  uint16_t vt = kVtEmpty;
  int32_t intVal = 0;    // VT_I4, VT_INT
  std::string bstrVal;   // VT_BSTR, as narrow (ANSI) text

  static ScriptVariant Int(int32_t value) { return {kVtInt, value, {}}; }
  static ScriptVariant I4(int32_t value) { return {kVtI4, value, {}}; }
  static ScriptVariant Bstr(std::string text) { return {kVtBstr, 0, std::move(text)}; }
  bool IsInteger() const { return vt == kVtI4 || vt == kVtInt; }
};

// Script arguments in Automation order: element 0 is the last parameter the
// called function sees.
using ScriptArguments = std::vector<ScriptVariant>;

// A document of the page (the top document or a frame's): what the
// browser's document object model offers the control.
class IPageDocument {
 public:
  virtual ~IPageDocument() = default;
  // Looks the name up in the document's script object and invokes it as a
  // method with the arguments; true when the invocation succeeded (S_OK).
  virtual bool CallFunction(const std::string& name, const ScriptArguments& arguments) = 0;
  // The document's frames, in order.
  virtual int32_t GetFrameCount() = 0;
  // The document of frame i; null when the frame has none.
  virtual std::shared_ptr<IPageDocument> GetFrameDocument(int32_t index) = 0;
};

// The hosting web browser (IWebBrowser2).
class IPageBrowser {
 public:
  virtual ~IPageBrowser() = default;
  // Its Document property; null when it has none.
  virtual std::shared_ptr<IPageDocument> GetDocument() = 0;
};

// The control's client site in its container.
class IPageSite {
 public:
  virtual ~IPageSite() = default;
  // The web browser the site offers through its services (the top-level
  // browser service, then the web browser application); null when the
  // container offers none.
  virtual std::shared_ptr<IPageBrowser> QueryWebBrowser() = 0;
};

// Calls page functions through the browser's documents. The document in
// which a call succeeded (the top document or a frame's) is kept and used
// for every later call.
class PageScriptCaller {
 public:
  explicit PageScriptCaller(IPageSite* site) : m_pSite(site) {}

  // True when the page function ran.
  bool CallScript(const std::string& name, const ScriptArguments& arguments);

 private:
  IPageSite* m_pSite;  // the container's, outlives the caller
  std::shared_ptr<IPageBrowser> m_pBrowser;
  std::shared_ptr<IPageDocument> m_pDocument;
  bool m_bResolved = false;
};

// A connected sink of the control's events (_IKOVEvents).
class IKOVEventSink {
 public:
  virtual ~IKOVEventSink() = default;
  // DoScriptFunc (dispatch id 1), invoked as a method with the arguments in
  // Automation order. The result is the error-code field of the call's
  // result value.
  virtual int32_t DoScriptFunc(const ScriptArguments& arguments) = 0;
};

// The connection point of _IKOVEvents: the sinks in connection order.
class KOVEventSource {
 public:
  // A cookie above 0 for the connection.
  uint32_t Advise(std::shared_ptr<IKOVEventSink> sink);
  bool Unadvise(uint32_t cookie);

  // Invokes every sink, in connection order, with copies of the first count
  // elements of the array. The error-code field of the last sink's result;
  // 0 without sinks.
  int32_t Fire_DoScriptFunc(const ScriptVariant* arguments, int32_t count);

 private:
  struct Connection {
    uint32_t cookie;
    std::shared_ptr<IKOVEventSink> sink;
  };
  std::vector<Connection> m_connections;
  uint32_t m_nextCookie = 1;
};
