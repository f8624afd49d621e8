// A file that names the operating system outside the platform layer: the
// seam check must refuse this tree.
#include <unistd.h>

#include <cstdio>

int Leak() {
  // fopen( in a comment is allowed
  std::FILE* f = std::fopen("x", "r");
  return f != nullptr && ::getenv("HOME") != nullptr;
}
