// The Automation library: the engine update control and the LZMA decode
// exports (LzmaDecode.h). Its code lives in the updatecontrol library, linked
// whole; the exported names are listed in Automation.def (Windows) and
// Automation.map (Linux).
