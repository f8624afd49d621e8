/*
 * Builds in-memory COM objects that stand in for a web browser: a service provider leads to a
 * browser, whose top document exposes a script object and a frames collection of windows, and each
 * window has its own document and script. TestBrowserCreate fills the vtables and wires this tree.
 * Each object holds one reference on the objects below it (services, browser, top document,
 * frames, windows, frame documents), and its Release at zero releases those and then frees itself.
 * In the window, frames, document and browser vtables, only the slots assigned in
 * TestBrowserCreate are set. The caller gets the Services object with one reference, and releasing
 * it tears down the whole tree.
 */
#include <windows.h>
#include <exdisp.h>
#include <mshtml.h>
#include <shlguid.h>
#include <stdlib.h>

#include "browser.h"

/* Forward declaration so Window can point to a Document before that struct is defined. */
typedef struct Document Document;

/* --- A frame's window: its document. */
typedef struct {
  /* The interface is the first member, so the interface pointer and the struct pointer are the
     same address; every cast from self relies on this. */
  IHTMLWindow2 iface;
  LONG refs;
  /* Owned reference, released when the window's count reaches zero. */
  Document* document;
} Window;

/* --- The frames collection of a document. */
typedef struct {
  IHTMLFramesCollection2 iface;
  LONG refs;
  int count;
  /* Array of count window pointers, each holding one reference. */
  Window** windows;
} Frames;

struct Document {
  IHTMLDocument2 iface;
  LONG refs;
  /* Held with a reference; may be null. */
  IDispatch* script;
  Frames* frames;
};

typedef struct {
  IWebBrowser2 iface;
  LONG refs;
  Document* document;
} Browser;

typedef struct {
  IServiceProvider iface;
  LONG refs;
  Browser* browser;
} Services;

/* Walks the NULL-terminated IID list. On a match it hands back self and AddRefs through self's own
   vtable, so every listed interface is the same object. Otherwise it sets *out to null and returns
   E_NOINTERFACE. */
static HRESULT Answer(void* self, REFIID iid, void** out, const IID* const* iids) {
  int i;
  if (!out) return E_POINTER;
  for (i = 0; iids[i]; ++i) {
    if (IsEqualIID(iid, iids[i])) {
      *out = self;
      ((IUnknown*)self)->lpVtbl->AddRef((IUnknown*)self);
      return S_OK;
    }
  }
  *out = NULL;
  return E_NOINTERFACE;
}

/* ---------------------------------------------------------------- Window */

static const IID* const kWindowIids[] = {&IID_IUnknown, &IID_IDispatch, &IID_IHTMLFramesCollection2,
                                         &IID_IHTMLWindow2, NULL};

static HRESULT STDMETHODCALLTYPE WindowQueryInterface(IHTMLWindow2* self, REFIID iid, void** out) {
  return Answer(self, iid, out, kWindowIids);
}
static ULONG STDMETHODCALLTYPE WindowAddRef(IHTMLWindow2* self) { return (ULONG)InterlockedIncrement(&((Window*)self)->refs); }
static ULONG STDMETHODCALLTYPE WindowRelease(IHTMLWindow2* self) {
  Window* w = (Window*)self;
  LONG refs = InterlockedDecrement(&w->refs);
  if (refs == 0) {
    w->document->iface.lpVtbl->Release(&w->document->iface);
    free(w);
  }
  return (ULONG)refs;
}
/* The caller receives a new reference on the frame's document and must release it. */
static HRESULT STDMETHODCALLTYPE WindowGetDocument(IHTMLWindow2* self, IHTMLDocument2** out) {
  Window* w = (Window*)self;
  *out = &w->document->iface;
  (*out)->lpVtbl->AddRef(*out);
  return S_OK;
}

/* Zero-filled until TestBrowserCreate assigns its slots. */
static IHTMLWindow2Vtbl g_windowVtbl;

/* ---------------------------------------------------------------- Frames */

static const IID* const kFramesIids[] = {&IID_IUnknown, &IID_IDispatch, &IID_IHTMLFramesCollection2, NULL};

static HRESULT STDMETHODCALLTYPE FramesQueryInterface(IHTMLFramesCollection2* self, REFIID iid, void** out) {
  return Answer(self, iid, out, kFramesIids);
}
static ULONG STDMETHODCALLTYPE FramesAddRef(IHTMLFramesCollection2* self) {
  return (ULONG)InterlockedIncrement(&((Frames*)self)->refs);
}
static ULONG STDMETHODCALLTYPE FramesRelease(IHTMLFramesCollection2* self) {
  Frames* f = (Frames*)self;
  LONG refs = InterlockedDecrement(&f->refs);
  if (refs == 0) {
    int i;
    for (i = 0; i < f->count; ++i) f->windows[i]->iface.lpVtbl->Release(&f->windows[i]->iface);
    free(f->windows);
    free(f);
  }
  return (ULONG)refs;
}
/* The index is converted to VT_I4, so any index type convertible to a number is accepted. Indices
   outside 0..count-1 fail: with count 2, index 2 gives E_INVALIDARG. On success the window is
   returned as IDispatch with a new reference. */
static HRESULT STDMETHODCALLTYPE FramesItem(IHTMLFramesCollection2* self, VARIANT* index, VARIANT* result) {
  Frames* f = (Frames*)self;
  VARIANT i;
  VariantInit(&i);
  if (!index || !result || FAILED(VariantChangeType(&i, index, 0, VT_I4))) return E_INVALIDARG;
  if (i.lVal < 0 || i.lVal >= f->count) return E_INVALIDARG;
  V_VT(result) = VT_DISPATCH;
  V_DISPATCH(result) = (IDispatch*)&f->windows[i.lVal]->iface;
  V_DISPATCH(result)->lpVtbl->AddRef(V_DISPATCH(result));
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE FramesLength(IHTMLFramesCollection2* self, LONG* length) {
  *length = ((Frames*)self)->count;
  return S_OK;
}

static IHTMLFramesCollection2Vtbl g_framesVtbl;

/* -------------------------------------------------------------- Document */

static const IID* const kDocumentIids[] = {&IID_IUnknown, &IID_IDispatch, &IID_IHTMLDocument, &IID_IHTMLDocument2,
                                           NULL};

static HRESULT STDMETHODCALLTYPE DocumentQueryInterface(IHTMLDocument2* self, REFIID iid, void** out) {
  return Answer(self, iid, out, kDocumentIids);
}
static ULONG STDMETHODCALLTYPE DocumentAddRef(IHTMLDocument2* self) {
  return (ULONG)InterlockedIncrement(&((Document*)self)->refs);
}
static ULONG STDMETHODCALLTYPE DocumentRelease(IHTMLDocument2* self) {
  Document* d = (Document*)self;
  LONG refs = InterlockedDecrement(&d->refs);
  if (refs == 0) {
    if (d->script) d->script->lpVtbl->Release(d->script);
    if (d->frames) d->frames->iface.lpVtbl->Release(&d->frames->iface);
    free(d);
  }
  return (ULONG)refs;
}
/* With no script, the call returns E_FAIL and leaves *out null. */
static HRESULT STDMETHODCALLTYPE DocumentGetScript(IHTMLDocument2* self, IDispatch** out) {
  Document* d = (Document*)self;
  *out = d->script;
  if (!*out) return E_FAIL;
  (*out)->lpVtbl->AddRef(*out);
  return S_OK;
}
/* Never null, because NewDocument always creates a frames collection. */
static HRESULT STDMETHODCALLTYPE DocumentGetFrames(IHTMLDocument2* self, IHTMLFramesCollection2** out) {
  Document* d = (Document*)self;
  *out = &d->frames->iface;
  (*out)->lpVtbl->AddRef(*out);
  return S_OK;
}

static IHTMLDocument2Vtbl g_documentVtbl;

/* Returns the document with one reference for the caller and AddRefs the script. The frames
   collection starts empty (count 0, no array), and frame documents keep it that way, so FramesItem
   rejects every index on them. */
static Document* NewDocument(IDispatch* script) {
  Document* d = (Document*)calloc(1, sizeof *d);
  d->iface.lpVtbl = &g_documentVtbl;
  d->refs = 1;
  d->script = script;
  if (script) script->lpVtbl->AddRef(script);
  d->frames = (Frames*)calloc(1, sizeof *d->frames);
  d->frames->iface.lpVtbl = &g_framesVtbl;
  d->frames->refs = 1;
  return d;
}

/* --------------------------------------------------------------- Browser */

static const IID* const kBrowserIids[] = {&IID_IUnknown, &IID_IDispatch, &IID_IWebBrowser, &IID_IWebBrowserApp,
                                          &IID_IWebBrowser2, NULL};

static HRESULT STDMETHODCALLTYPE BrowserQueryInterface(IWebBrowser2* self, REFIID iid, void** out) {
  return Answer(self, iid, out, kBrowserIids);
}
static ULONG STDMETHODCALLTYPE BrowserAddRef(IWebBrowser2* self) { return (ULONG)InterlockedIncrement(&((Browser*)self)->refs); }
static ULONG STDMETHODCALLTYPE BrowserRelease(IWebBrowser2* self) {
  Browser* b = (Browser*)self;
  LONG refs = InterlockedDecrement(&b->refs);
  if (refs == 0) {
    b->document->iface.lpVtbl->Release(&b->document->iface);
    free(b);
  }
  return (ULONG)refs;
}
/* The document interface is handed out as IDispatch, which IHTMLDocument2 derives from, with a new
   reference. */
static HRESULT STDMETHODCALLTYPE BrowserGetDocument(IWebBrowser2* self, IDispatch** out) {
  Browser* b = (Browser*)self;
  *out = (IDispatch*)&b->document->iface;
  (*out)->lpVtbl->AddRef(*out);
  return S_OK;
}

static IWebBrowser2Vtbl g_browserVtbl;

/* -------------------------------------------------------------- Services */

static HRESULT STDMETHODCALLTYPE ServicesQueryInterface(IServiceProvider* self, REFIID iid, void** out) {
  static const IID* const iids[] = {&IID_IUnknown, &IID_IServiceProvider, NULL};
  return Answer(self, iid, out, iids);
}
static ULONG STDMETHODCALLTYPE ServicesAddRef(IServiceProvider* self) {
  return (ULONG)InterlockedIncrement(&((Services*)self)->refs);
}
static ULONG STDMETHODCALLTYPE ServicesRelease(IServiceProvider* self) {
  Services* s = (Services*)self;
  LONG refs = InterlockedDecrement(&s->refs);
  if (refs == 0) {
    s->browser->iface.lpVtbl->Release(&s->browser->iface);
    free(s);
  }
  return (ULONG)refs;
}
/* SID_STopLevelBrowser is answered by this services object itself, so only IUnknown and
   IServiceProvider succeed there. SID_SWebBrowserApp is forwarded to the browser's QueryInterface.
   Any other service yields E_NOINTERFACE with *out null. */
static HRESULT STDMETHODCALLTYPE ServicesQueryService(IServiceProvider* self, REFGUID service, REFIID iid,
                                                      void** out) {
  Services* s = (Services*)self;
  if (!out) return E_POINTER;
  *out = NULL;
  if (IsEqualGUID(service, &SID_STopLevelBrowser)) return self->lpVtbl->QueryInterface(self, iid, out);
  if (IsEqualGUID(service, &SID_SWebBrowserApp))
    return s->browser->iface.lpVtbl->QueryInterface(&s->browser->iface, iid, out);
  return E_NOINTERFACE;
}

static IServiceProviderVtbl g_servicesVtbl = {ServicesQueryInterface, ServicesAddRef, ServicesRelease,
                                              ServicesQueryService};

/* frameScripts must hold frameCount entries, and any entry may be null. The vtables are reassigned
   with the same functions on every call. */
IServiceProvider* TestBrowserCreate(IDispatch* topScript, IDispatch* const* frameScripts, int frameCount) {
  int i;
  Services* s;
  Browser* b;
  Document* top;
  g_windowVtbl.QueryInterface = WindowQueryInterface;
  g_windowVtbl.AddRef = WindowAddRef;
  g_windowVtbl.Release = WindowRelease;
  g_windowVtbl.get_document = WindowGetDocument;
  g_framesVtbl.QueryInterface = FramesQueryInterface;
  g_framesVtbl.AddRef = FramesAddRef;
  g_framesVtbl.Release = FramesRelease;
  g_framesVtbl.item = FramesItem;
  g_framesVtbl.get_length = FramesLength;
  g_documentVtbl.QueryInterface = DocumentQueryInterface;
  g_documentVtbl.AddRef = DocumentAddRef;
  g_documentVtbl.Release = DocumentRelease;
  g_documentVtbl.get_Script = DocumentGetScript;
  g_documentVtbl.get_frames = DocumentGetFrames;
  g_browserVtbl.QueryInterface = BrowserQueryInterface;
  g_browserVtbl.AddRef = BrowserAddRef;
  g_browserVtbl.Release = BrowserRelease;
  g_browserVtbl.get_Document = BrowserGetDocument;

  top = NewDocument(topScript);
  top->frames->count = frameCount;
  /* At least one slot is allocated, so even zero frames gives a non-null array. */
  top->frames->windows = (Window**)calloc(frameCount > 0 ? (size_t)frameCount : 1, sizeof(Window*));
  for (i = 0; i < frameCount; ++i) {
    Window* w = (Window*)calloc(1, sizeof *w);
    w->iface.lpVtbl = &g_windowVtbl;
    w->refs = 1;
    w->document = NewDocument(frameScripts[i]);
    top->frames->windows[i] = w;
  }
  b = (Browser*)calloc(1, sizeof *b);
  b->iface.lpVtbl = &g_browserVtbl;
  b->refs = 1;
  b->document = top;
  s = (Services*)calloc(1, sizeof *s);
  s->iface.lpVtbl = &g_servicesVtbl;
  s->refs = 1;
  s->browser = b;
  /* The browser's initial reference now belongs to the services object, so releasing the returned
     pointer frees everything. */
  return &s->iface;
}
