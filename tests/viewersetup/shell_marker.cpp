// A program the installer's tests give as its command line: when the shell
// starts it, it appends "started" and its arguments as one line to the file
// named by KOV_TEST_SHELL_MARKER.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* marker = std::getenv("KOV_TEST_SHELL_MARKER");
  if (marker == nullptr) return 1;
  std::FILE* out = std::fopen(marker, "ab");
  if (out == nullptr) return 1;
  std::fputs("started", out);
  for (int i = 1; i < argc; ++i) std::fprintf(out, " %s", argv[i]);
  std::fputs("\n", out);
  return std::fclose(out) == 0 ? 0 : 1;
}
