// A tiny library for the module tests.
#ifdef _WIN32
#define KOV_EXPORT extern "C" __declspec(dllexport)
#else
#define KOV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

KOV_EXPORT int KovTestModuleAnswer() { return 42; }
