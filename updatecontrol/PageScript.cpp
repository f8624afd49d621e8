/*
 * Reaches the page's script in two ways. PageScriptCaller walks from the container's site to the
 * browser, then to its top document and each frame in turn, calls the named function and keeps the
 * document where it first succeeded. KOVEventSource keeps connected sinks by cookie and fires
 * DoScriptFunc on a snapshot of them. CKOVInstaller's page calls choose by m_wbType: 0 uses the
 * caller, and any other value fires the event with the function name as element 0.
 */
#include "PageScript.h"

#include <algorithm>

#include "KOVInstaller.h"
#include "platform/thread.h"

// ---------------------------------------------------------------------------
// PageScriptCaller
// ---------------------------------------------------------------------------

bool PageScriptCaller::CallScript(const std::string& name, const ScriptArguments& arguments) {
  // Once a call has succeeded its document is the one for every later call.
  if (m_bResolved) return m_pDocument && m_pDocument->CallFunction(name, arguments);

  // The browser is fetched once and then kept. If the site or browser is missing, nothing is
  // cached and the next call asks again.
  if (!m_pBrowser) {
    if (!m_pSite) return false;
    m_pBrowser = m_pSite->QueryWebBrowser();
    if (!m_pBrowser) return false;
  }
  // The same lazy rule applies to the top document: a null result fails this call only.
  if (!m_pDocument) {
    m_pDocument = m_pBrowser->GetDocument();
    if (!m_pDocument) return false;
  }

  // A success on the top document pins it. A false result, whether from an unknown name or a
  // failed invocation, falls through to the frames.
  if (m_pDocument->CallFunction(name, arguments)) {
    m_bResolved = true;
    return true;
  }
  // The page's functions may live in one of its frames.
  const int32_t frames = m_pDocument->GetFrameCount();
  // Frames are tried in order, and the first that runs the function replaces the top document, so
  // later calls go straight to that frame. GetFrameCount must come before GetFrameDocument because
  // the COM document fetches its frames collection while counting.
  for (int32_t i = 0; i < frames; ++i) {
    std::shared_ptr<IPageDocument> frame = m_pDocument->GetFrameDocument(i);
    if (frame && frame->CallFunction(name, arguments)) {
      m_pDocument = std::move(frame);
      m_bResolved = true;
      return true;
    }
  }
  // Nothing is marked resolved, so the next call starts again from the cached top document and its
  // frames.
  return false;
}

// ---------------------------------------------------------------------------
// KOVEventSource
// ---------------------------------------------------------------------------

uint32_t KOVEventSource::Advise(std::shared_ptr<IKOVEventSink> sink) {
  // A null sink gets cookie 0. Cookies start at 1, so no connection holds 0 and Unadvise(0)
  // returns false.
  if (!sink) return 0;
  const uint32_t cookie = m_nextCookie++;
  m_connections.push_back({cookie, std::move(sink)});
  return cookie;
}

bool KOVEventSource::Unadvise(uint32_t cookie) {
  // Only the first connection with that cookie is removed; an unknown cookie returns false.
  auto it = std::find_if(m_connections.begin(), m_connections.end(),
                         [cookie](const Connection& c) { return c.cookie == cookie; });
  if (it == m_connections.end()) return false;
  m_connections.erase(it);
  return true;
}

int32_t KOVEventSource::Fire_DoScriptFunc(const ScriptVariant* arguments, int32_t count) {
  // A sink may connect or disconnect while it is called: the call goes to
  // the sinks connected when the event was fired.
  std::vector<Connection> sinks = m_connections;
  int32_t result = 0;
  for (const Connection& connection : sinks) {
    ScriptArguments copies;
    // Each sink gets a fresh copy of the arguments. A null array or a count of 0 or less gives an
    // empty list.
    if (arguments && count > 0) copies.assign(arguments, arguments + count);
    // Each result overwrites the previous one, so only the last sink's value is returned.
    result = connection.sink->DoScriptFunc(copies);
  }
  return result;
}

// ---------------------------------------------------------------------------
// The control's calls into the page
// ---------------------------------------------------------------------------

bool CKOVInstaller::CallCheckPlayerVersion() {
  if (m_wbType == 0) {
    // The local copy keeps the caller alive for the whole call, even if m_pScriptCaller changes
    // while the page calls back into the control.
    std::shared_ptr<PageScriptCaller> caller = m_pScriptCaller;
    return caller && caller->CallScript(m_checkFunctionName, {});
  }
  const ScriptVariant arguments[1] = {ScriptVariant::Bstr(m_checkFunctionName)};
  // A negative error code from the last sink means failure. With no sinks the result is 0, which
  // counts as success.
  return m_events.Fire_DoScriptFunc(arguments, 1) >= 0;
}

bool CKOVInstaller::CallOnKOVReady(int32_t value) {
  bool result;
  if (m_wbType == 0) {
    std::shared_ptr<PageScriptCaller> caller = m_pScriptCaller;
    result = caller && caller->CallScript(m_readyFunctionName, {ScriptVariant::Int(value)});
  } else {
    const ScriptVariant arguments[2] = {ScriptVariant::Bstr(m_readyFunctionName), ScriptVariant::I4(value)};
    // The event's result is ignored here, and the call reports success after a 10 ms sleep.
    m_events.Fire_DoScriptFunc(arguments, 2);
    platform::Sleep(10);
    result = true;
  }
  // ResetUpdate runs whether or not the page call succeeded.
  ResetUpdate();
  return result;
}
