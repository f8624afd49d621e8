/*
 * Hosts the installer as an ActiveX control. It declares the COM class, registry rows, interface
 * table and persisted properties, and forwards window messages and IKOVInstaller calls to the
 * CKOVInstaller it owns. The constructor connects an EventBridge so the installer's DoScriptFunc
 * event reaches the control's connection point. The control also serves the installer's container
 * needs: the top-level window, window rectangles, placing windows and creating the progress
 * dialog. The installer lives from construction to destruction, while its window is tied to
 * WM_CREATE and WM_DESTROY.
 */
#include "KOVInstallerControl.h"

#include <vector>

#include "AutomationIds.h"
#include "kov/com/server.h"
#include "Cprocess.h"

using kov::com::ComObject;
using kov::com::Entry;
using kov::com::InterfaceEntry;
using kov::com::KeyRule;
using kov::com::PersistedProperty;
using kov::com::RegistryRow;

namespace {

// DoScriptFunc through the control's connection point: every connected
// sink's IDispatch, dispatch id 1, as a method.
class EventBridge : public IKOVEventSink {
 public:
  explicit EventBridge(kov::com::Control* control) : control_(control) {}
  int32_t DoScriptFunc(const ScriptArguments& arguments) override {
    kov::com::ConnectionPoint* point = control_->EventPoint();
    // Without a connection point there is no one to call, and 0 is returned, which the installer's
    // check call treats as success.
    if (!point) return 0;
    ScriptVariantArray values(arguments);
    kov::com::Variant result;
    point->InvokeAll(1, DISPATCH_METHOD, LOCALE_USER_DEFAULT, values.Params(), &result);
    // The error-code field of the last sink's result value.
    return result.scode;
  }

 private:
  kov::com::Control* control_;
};

// These properties are saved with the control: the extent as _cx and _cy, and wbType read through
// dispatch as a four-byte integer.
constexpr PersistedProperty kProperties[] = {
    {L"_cx", PersistedProperty::Source::kExtentX, VT_UI4},
    {L"_cy", PersistedProperty::Source::kExtentY, VT_UI4},
    {L"wbType", PersistedProperty::Source::kDispatch, VT_I4, 2},
};

// HKEY_CLASSES_ROOT, in writing order.
constexpr RegistryRow kRegistry[] = {
    {"Automation.KOVInstaller.1", nullptr, "KOVInstaller Class"},
    {"Automation.KOVInstaller.1\\CLSID", nullptr, "%CLSID%"},
    {"Automation.KOVInstaller", nullptr, "KOVInstaller Class"},
    {"Automation.KOVInstaller\\CLSID", nullptr, "%CLSID%"},
    {"Automation.KOVInstaller\\CurVer", nullptr, "Automation.KOVInstaller.1"},
    {"CLSID", nullptr, nullptr, KeyRule::kNoRemove},
    {"CLSID\\%CLSID%", nullptr, "KOVInstaller Class", KeyRule::kForceRemove},
    {"CLSID\\%CLSID%\\ProgID", nullptr, "Automation.KOVInstaller.1"},
    {"CLSID\\%CLSID%\\VersionIndependentProgID", nullptr, "Automation.KOVInstaller"},
    {"CLSID\\%CLSID%\\Programmable", nullptr, nullptr, KeyRule::kForceRemove},
    {"CLSID\\%CLSID%\\InprocServer32", nullptr, "%MODULE%"},
    {"CLSID\\%CLSID%\\InprocServer32", "ThreadingModel", "Apartment"},
    {"CLSID\\%CLSID%\\Control", nullptr, nullptr, KeyRule::kForceRemove},
    {"CLSID\\%CLSID%\\ToolboxBitmap32", nullptr, "%MODULE%, 101", KeyRule::kForceRemove},
    {"CLSID\\%CLSID%\\MiscStatus", nullptr, "0"},
    {"CLSID\\%CLSID%\\MiscStatus\\1", nullptr, "%OLEMISC%"},
    {"CLSID\\%CLSID%\\TypeLib", nullptr, "%LIBID%"},
    {"CLSID\\%CLSID%\\Version", nullptr, "1.0"},
};

}  // namespace

const kov::com::ControlClass CKOVInstallerControl::kClass =
    kov::com::StandardControlClass(&CLSID_KOVInstaller, &DIID__IKOVEvents, L"KOVInstallerWindow");

std::span<const RegistryRow> CKOVInstallerControl::RegistryRows() { return kRegistry; }

// These values fill the %CLSID%, %LIBID% and %OLEMISC% placeholders in the registry rows.
kov::com::Substitutions CKOVInstallerControl::RegistrySubstitutions() {
  return kov::com::ControlSubstitutions(kov::automation::kClsid, kov::automation::kLibid, kov::com::kControlMiscStatus);
}

// m_pageSite gets this control, so the page is reached through whichever client site the container
// has set when a call is made.
CKOVInstallerControl::CKOVInstallerControl()
    : kov::com::Control(kClass), m_pageSite(this), m_installer(std::make_unique<CKOVInstaller>(this)) {
  // The bridge is the one sink connected here. Its cookie is not kept, so it stays connected for
  // the installer's lifetime.
  m_installer->GetEventSource().Advise(std::make_shared<EventBridge>(this));
}

// Destroying the window first sends WM_DESTROY while m_installer still exists, so OnDestroy and
// DetachWindow run before the members are torn down.
CKOVInstallerControl::~CKOVInstallerControl() {
  // The update ends with the window, before the procedure goes.
  DestroyControlWindow();
}

std::span<const InterfaceEntry> CKOVInstallerControl::InterfaceTable() const {
  // The table is built once on first use and shared by every instance. The installer's own
  // interface and IDispatch come first, then the standard control entries.
  static const std::vector<InterfaceEntry> table = [] {
    std::vector<InterfaceEntry> entries = {
        Entry<CKOVInstallerControl, IKOVInstaller>(IID_IKOVInstaller),
        Entry<CKOVInstallerControl, IDispatch>(IID_IDispatch),
    };
    for (const InterfaceEntry& entry : ControlEntries<CKOVInstallerControl>()) entries.push_back(entry);
    return entries;
  }();
  return table;
}

std::span<const PersistedProperty> CKOVInstallerControl::PersistedProperties() const { return kProperties; }

bool CKOVInstallerControl::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  *result = 0;
  switch (message) {
    case WM_CREATE:
      m_installer->OnCreate(WindowHandle());
      return true;
    case WM_DESTROY:
      // The installer finishes its work as its window goes and then drops the handle, so it keeps
      // no handle to a destroyed window.
      m_installer->OnDestroy();
      m_installer->DetachWindow();
      return true;
    case WM_SIZE:
      // Placing the window resizes it once more: that resize changes nothing.
      if (!m_inSize) {
        // m_inSize guards against re-entry: the WM_SIZE that OnSize's own placing triggers is
        // swallowed.
        m_inSize = true;
        m_installer->OnSize();
        m_inSize = false;
      }
      return true;
    // The installer's progress and per-file messages go to its window procedure, and its return
    // value becomes the message result.
    case WM_KOV_PROGRESS:
    case WM_KOV_FILEDONE:
    case WM_KOV_FILEFAILED:
      *result = m_installer->WindowProc(message, wParam, lParam);
      return true;
    default:
      // Every other message is left to the control's default handling.
      return false;
  }
}

// ---------------------------------------------------------------------------
// IKOVInstaller
// ---------------------------------------------------------------------------

HRESULT CKOVInstallerControl::get_DllPath(BSTR* pVal) {
  // The path is not stored: reading it always gives an empty BSTR, and put_DllPath discards its
  // argument.
  if (!pVal) return E_POINTER;
  *pVal = ::SysAllocString(L"");
  return S_OK;
}

HRESULT CKOVInstallerControl::put_DllPath(BSTR) { return S_OK; }

HRESULT CKOVInstallerControl::get_wbType(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = m_installer->get_wbType();
  return S_OK;
}

HRESULT CKOVInstallerControl::put_wbType(LONG newVal) {
  m_installer->put_wbType(newVal);
  // Marking the control dirty lets the container know that the persisted wbType changed.
  SetDirty(true);
  return S_OK;
}

HRESULT CKOVInstallerControl::SetEngineVersion(LONG lMajVer) {
  m_installer->SetEngineVersion(lMajVer);
  return S_OK;
}

HRESULT CKOVInstallerControl::SetUpdatePath(BSTR szPath) {
  // A null BSTR is treated as empty text. The length comes from SysStringLen, so embedded nulls
  // survive until the text is narrowed to the ANSI code page.
  const std::wstring wide(szPath ? szPath : L"", szPath ? ::SysStringLen(szPath) : 0);
  m_installer->SetUpdatePath(kov::com::Narrow(wide, CP_ACP));
  return S_OK;
}

// ---------------------------------------------------------------------------
// IKOVContainer
// ---------------------------------------------------------------------------

platform::WindowHandle CKOVInstallerControl::GetTopLevelWindow(platform::WindowHandle control) {
  HWND window = static_cast<HWND>(control);
  // The walk climbs to the parent while a window is a child and to the owner once it is not, and
  // stops at the first window with neither. A null handle returns null.
  while (window) {
    const bool child = (::GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) != 0;
    HWND next = child ? ::GetParent(window) : ::GetWindow(window, GW_OWNER);
    if (!next) break;
    window = next;
  }
  return window;
}

bool CKOVInstallerControl::GetWindowRect(platform::WindowHandle window, ViewRect* rect) {
  RECT r;
  // A null window or a failed query returns false and leaves rect unchanged.
  if (!window || !::GetWindowRect(static_cast<HWND>(window), &r)) return false;
  *rect = ViewRect{r.left, r.top, r.right, r.bottom};
  return true;
}

// FALSE skips the repaint during the move; ShowWindow and UpdateWindow then show and paint the
// window at its new place.
void CKOVInstallerControl::PlaceWindow(platform::WindowHandle window, const ViewRect& rect) {
  HWND hwnd = static_cast<HWND>(window);
  ::MoveWindow(hwnd, rect.left, rect.top, rect.Width(), rect.Height(), FALSE);
  ::ShowWindow(hwnd, SW_SHOW);
  ::UpdateWindow(hwnd);
}

// The dialog centres itself on this window when it initialises, and stays where its template puts
// it when the window is null.
std::unique_ptr<IProgressView> CKOVInstallerControl::CreateProgressView(platform::WindowHandle centre) {
  return std::make_unique<Cprocess>(static_cast<HWND>(centre));
}
