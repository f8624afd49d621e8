// kovassist's entry on Linux: a plain program that ignores its arguments and
// works on the prefix (its registry, its drives) as the Windows program does
// on the machine.
#include "KovAssist.h"

int main() {
  kovassist::Run();
  return -1;
}
