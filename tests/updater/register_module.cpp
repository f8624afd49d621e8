// A COM server stand-in for the registration tests: its DllRegisterServer
// appends a line to the file named by KOV_TEST_REGISTER_MARKER. Built a
// second time with KOV_TEST_NO_REGISTER, it exports something else instead.
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#define KOV_EXPORT extern "C" __declspec(dllexport)
#define KOV_STDCALL __stdcall
#else
#define KOV_EXPORT extern "C" __attribute__((visibility("default")))
#define KOV_STDCALL
#endif

#ifndef KOV_TEST_NO_REGISTER
KOV_EXPORT long KOV_STDCALL DllRegisterServer() {
  if (const char* marker = std::getenv("KOV_TEST_REGISTER_MARKER")) {
    if (std::FILE* f = std::fopen(marker, "ab")) {  // "\n" as it is, on Windows too
      std::fputs("registered\n", f);
      std::fclose(f);
    }
  }
  return 0;
}
#else
KOV_EXPORT int KovTestNothingToRegister() { return 1; }
#endif
