// How the sample libraries export their functions: undecorated names with the
// calling convention COM servers use on Windows.
#pragma once

#ifdef _WIN32
#define KLV_EXPORT extern "C" __declspec(dllexport)
#define KLV_STDCALL __stdcall
#else
#define KLV_EXPORT extern "C" __attribute__((visibility("default")))
#define KLV_STDCALL
#endif
