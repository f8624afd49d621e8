// How functions cross a library boundary on this system: calling conventions
// and export markings, so that code outside platform/ names no system.
#pragma once

#if defined(_WIN32)
// __stdcall: COM servers' exports (DllRegisterServer) and Win32 callbacks.
// It differs from the default only on 32-bit x86.
#define KOV_STDCALL __stdcall
// __cdecl: C exports that callers load by name.
#define KOV_CDECL __cdecl
// A C export of a DLL marked in the source.
#define KOV_DLL_EXPORT extern "C" __declspec(dllexport)
// Marks nothing: the library's .def file exports the name.
#define KOV_DEF_EXPORT
#else
#define KOV_STDCALL
#define KOV_CDECL
#define KOV_DLL_EXPORT extern "C" __attribute__((visibility("default")))
#define KOV_DEF_EXPORT __attribute__((visibility("default")))
#endif
