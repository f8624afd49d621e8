/* The browser objects a page's control reaches through its site, as the
 * test container offers them: the top-level browser service, its web
 * browser, the document with its Script object, and the document's frames
 * with documents of their own. Written in C on the interfaces' C
 * declarations: the control calls only the members implemented here; the
 * rest of each (large) interface stays empty. */
#ifndef KOV_TESTS_ACTIVEX_BROWSER_H
#define KOV_TESTS_ACTIVEX_BROWSER_H

#include <oaidl.h>
#include <servprov.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The service provider that answers SID_STopLevelBrowser (itself) and
 * SID_SWebBrowserApp (the web browser). The top document's Script object is
 * topScript; the document has one frame per frame script. One reference for
 * the caller. */
IServiceProvider* TestBrowserCreate(IDispatch* topScript, IDispatch* const* frameScripts, int frameCount);

#ifdef __cplusplus
}
#endif

#endif
