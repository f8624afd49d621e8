/* A small DLL for the code-signature fixtures. */
__declspec(dllexport) int KovFixtureValue(int x) { return x * 3 + 1; }
